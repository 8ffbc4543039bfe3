#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace penlow::test {

/// Watches a list model as a view would: QAbstractItemModelTester checks
/// that every change is well formed (a fault ends the run), and spies keep
/// what a view heard.
class ModelChangeLog {
public:
    explicit ModelChangeLog(QAbstractItemModel& model)
        : m_model(model)
        , m_tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal)
        , m_inserted(&model, &QAbstractItemModel::rowsInserted)
        , m_removed(&model, &QAbstractItemModel::rowsRemoved)
        , m_moved(&model, &QAbstractItemModel::rowsMoved)
        , m_changed(&model, &QAbstractItemModel::dataChanged)
        , m_resets(&model, &QAbstractItemModel::modelReset) {}

    /// What a view heard since the last `clear`, kind by kind in this order:
    /// "inserted 1-2", "removed 0-0", "moved 2 to 0", "changed 1 line
    /// stopEnabled" (the roles by name, in role order), "reset".
    QStringList heard() const {
        QStringList heard;
        for (const auto& signal : m_inserted)
            heard << QStringLiteral("inserted %1-%2").arg(signal[1].toInt()).arg(signal[2].toInt());
        for (const auto& signal : m_removed)
            heard << QStringLiteral("removed %1-%2").arg(signal[1].toInt()).arg(signal[2].toInt());
        for (const auto& signal : m_moved)
            heard << QStringLiteral("moved %1 to %2").arg(signal[1].toInt()).arg(signal[4].toInt());
        for (const auto& signal : m_changed) {
            auto roles = signal[2].value<QList<int>>();
            std::sort(roles.begin(), roles.end());
            QString line = QStringLiteral("changed %1").arg(signal[0].toModelIndex().row());
            for (int role : roles)
                line += u' ' + QString::fromLatin1(m_model.roleNames().value(role));
            heard << line;
        }
        for (qsizetype i = 0; i < m_resets.size(); ++i)
            heard << QStringLiteral("reset");
        return heard;
    }

    void clear() {
        for (QSignalSpy* spy : {&m_inserted, &m_removed, &m_moved, &m_changed, &m_resets})
            spy->clear();
    }

    /// Every row as a view reads it: role name to value.
    QList<QVariantMap> rows() const {
        QList<QVariantMap> rows;
        const auto names = m_model.roleNames();
        for (int row = 0; row < m_model.rowCount(); ++row) {
            QVariantMap values;
            for (auto role = names.cbegin(); role != names.cend(); ++role)
                values.insert(QString::fromLatin1(role.value()),
                              m_model.data(m_model.index(row, 0), role.key()));
            rows.append(values);
        }
        return rows;
    }

private:
    QAbstractItemModel& m_model;
    QAbstractItemModelTester m_tester;
    QSignalSpy m_inserted;
    QSignalSpy m_removed;
    QSignalSpy m_moved;
    QSignalSpy m_changed;
    QSignalSpy m_resets;
};

} // namespace penlow::test
