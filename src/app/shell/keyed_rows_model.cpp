/*
 * A list model over maps: role Qt::UserRole + i reads map key i of the role list. setRows turns a
 * new list into removals, moves, insertions and per-role dataChanged signals when both the old and
 * new lists have unique keys in every row, and resets the model otherwise.
 */
#include "app/shell/keyed_rows_model.h"

#include <QSet>

namespace penlow {

KeyedRowsModel::KeyedRowsModel(QList<QByteArray> roles, QByteArray key, QObject* parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
    , m_key(QString::fromLatin1(key)) {
    Q_ASSERT(m_roles.contains(key));
}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    // A role maps to a position in the role list: Qt::UserRole + 2 reads the third name.
    const int column = role - Qt::UserRole;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        column < 0 || column >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(column)));
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + int(i), m_roles.at(i));
    return names;
}

int KeyedRowsModel::role(const QByteArray& name) const {
    const qsizetype found = m_roles.indexOf(name);
    return found < 0 ? -1 : Qt::UserRole + int(found);
}

void KeyedRowsModel::setRows(const QVariantList& rows) {
    QList<QVariantMap> next;
    next.reserve(rows.size());
    for (const QVariant& row : rows)
        next.append(row.toMap());
    // Either list lacking identities means no changes can be followed, so the model resets.
    if (!hasIdentities(next) || !hasIdentities(m_rows)) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }
    // After this every remaining old row also appears in the new list, so the loop below needs
    // only moves and insertions.
    removeRowsLeaving(next);
    // The rows before `at` are in their new places; each step brings the
    // row that belongs at `at` there, by a move or an insertion.
    for (qsizetype at = 0; at < next.size(); ++at) {
        // The search starts at `at` because the rows before it are already in their final places.
        const qsizetype found = find(keyOf(next.at(at)), at);
        if (found < 0) {
            qsizetype count = 1;
            // Neighbouring new rows go in with one signal: current [a, b] and next [a, x, y, b]
            // insert x and y together at 1, then find b already at 3.
            while (at + count < next.size() && find(keyOf(next.at(at + count)), at) < 0)
                ++count;
            insertFrom(at, next, count);
            at += count - 1;
            continue;
        }
        if (found != at) {
            beginMoveRows({}, int(found), int(found), {}, int(at));
            m_rows.move(found, at);
            endMoveRows();
        }
        update(at, next.at(at));
    }
}

QString KeyedRowsModel::keyOf(const QVariantMap& row) const {
    return row.value(m_key).toString();
}

bool KeyedRowsModel::hasIdentities(const QList<QVariantMap>& rows) const {
    QSet<QString> keys;
    for (const QVariantMap& row : rows) {
        if (!row.contains(m_key))
            return false;
        keys.insert(keyOf(row));
    }
    // A duplicate key makes the set smaller than the list.
    return keys.size() == rows.size();
}

qsizetype KeyedRowsModel::find(const QString& key, qsizetype from) const {
    for (qsizetype i = from; i < m_rows.size(); ++i)
        if (keyOf(m_rows.at(i)) == key)
            return i;
    return -1;
}

void KeyedRowsModel::removeRowsLeaving(const QList<QVariantMap>& next) {
    QSet<QString> staying;
    for (const QVariantMap& row : next)
        staying.insert(keyOf(row));
    // From the end, one signal per run of neighbouring rows that leave.
    for (qsizetype last = m_rows.size() - 1; last >= 0; --last) {
        if (staying.contains(keyOf(m_rows.at(last))))
            continue;
        qsizetype first = last;
        while (first > 0 && !staying.contains(keyOf(m_rows.at(first - 1))))
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        // The loop's decrement then continues just before the removed run.
        last = first;
    }
}

void KeyedRowsModel::insertFrom(qsizetype at, const QList<QVariantMap>& next, qsizetype count) {
    beginInsertRows({}, int(at), int(at + count - 1));
    for (qsizetype i = at; i < at + count; ++i)
        m_rows.insert(i, next.at(i));
    endInsertRows();
}

void KeyedRowsModel::update(qsizetype at, const QVariantMap& row) {
    QVariantMap& current = m_rows[at];
    // Equal maps send nothing; otherwise only roles whose values differ are reported.
    if (current == row)
        return;
    QList<int> changed;
    for (qsizetype i = 0; i < m_roles.size(); ++i) {
        const QString name = QString::fromLatin1(m_roles.at(i));
        if (current.value(name) != row.value(name))
            changed.append(Qt::UserRole + int(i));
    }
    current = row;
    if (!changed.isEmpty())
        Q_EMIT dataChanged(index(int(at)), index(int(at)), changed);
}

} // namespace penlow
