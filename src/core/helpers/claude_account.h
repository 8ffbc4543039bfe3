#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace penlow {

/// One row of the claude-accounts tool's status table; `name` is its identity.
struct ClaudeAccount {
    /// This is the active account.
    bool live = false;
    /// Never empty.
    QString name;
    /// Possibly empty.
    QString email;
    /// Usage of the five-hour window, in percent.
    std::optional<int> fiveHourPercent;
    /// When the five-hour window resets.
    std::optional<QDateTime> fiveHourReset;
    /// Usage of the seven-day window, in percent.
    std::optional<int> sevenDayPercent;
    std::optional<QDateTime> sevenDayReset;
    /// Usage of the model window the dashboard labels "Fable", in percent.
    std::optional<int> fablePercent;
    /// Days until the account renews.
    std::optional<int> refreshDays;
    /// Free text from the tool.
    QString note;

    const QString& id() const { return name; }
    bool operator==(const ClaudeAccount&) const = default;
};

} // namespace penlow
