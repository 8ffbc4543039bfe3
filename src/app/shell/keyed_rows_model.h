#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace penlow {

/// A list that a view shows while it changes, whose rows a presenter
/// decides: each row is a map with one value per role, and the key role
/// names the row. A new list arrives as the changes that lead to it, so the
/// view keeps the delegates of the rows that stay: rows that left are
/// removed, rows that came are inserted, rows that moved are moved, and a
/// row whose values changed reports only the roles that changed. Each list
/// the views show is a subclass that names its roles.
class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The rows as last set.
    const QList<QVariantMap>& rows() const { return m_rows; }
    /// The role that shows the map key `name`; -1 for none.
    int role(const QByteArray& name) const;

    /// Makes `rows` (maps) the content. A list in which a row has no key, or
    /// two rows share one, has no identities to follow: it resets the model.
    void setRows(const QVariantList& rows);

protected:
    /// `roles` are the map keys the views read, in role order; `key` is one
    /// of them.
    KeyedRowsModel(QList<QByteArray> roles, QByteArray key, QObject* parent);

private:
    QString keyOf(const QVariantMap& row) const;
    bool hasIdentities(const QList<QVariantMap>& rows) const;
    qsizetype find(const QString& key, qsizetype from) const;
    void removeRowsLeaving(const QList<QVariantMap>& next);
    void insertFrom(qsizetype at, const QList<QVariantMap>& next, qsizetype count);
    void update(qsizetype at, const QVariantMap& row);

    QList<QByteArray> m_roles;
    QString m_key;
    QList<QVariantMap> m_rows;
};

} // namespace penlow
