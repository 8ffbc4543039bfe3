#pragma once

#include "subscriptions/ai_subs_snapshot.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <map>
#include <optional>
#include <vector>

namespace penlow {

/// What the application shows of one subscription reading: ordered seat rows
/// with their windows, recommendations, a summary with its colour, the
/// rate-limit notifications and the tray symbol. Built once per reading;
/// dates are written in the locale and time zone it is given.
class AISubsPresentation {
public:
    /// One usage window of a seat row.
    struct Window {
        QString label;
        QString value;
        QString reset;                 ///< may be empty
        std::optional<double> percent; ///< 0...100
        bool isCredits = false;

        /// Label, two spaces, value, " used" for a percent, " · " and the reset.
        QString line() const;
        QStringList strings() const;
    };

    /// One seat row.
    struct Seat {
        QString id;
        AISubsProvider provider = AISubsProvider::unknown;
        QString shortName; ///< "short"
        QString subtitle;
        QString role;
        QString plan;
        bool stale = false;
        AISubsStatus status = AISubsStatus::ok;
        QString binding;
        std::optional<double> percent;
        bool isCredits = false;
        QString creditValue;
        bool isClaude = false;
        bool live = false;
        QString advice;
        QString note;
        QString lastRead;
        QString renewal;
        QString tooltip;
        std::vector<Window> windows;
        std::optional<QUrl> usageURL;
        std::optional<QUrl> billingURL;

        AISubsTint dotTint() const;
        AISubsTint barTint() const;
        /// "clock.arrow.circlepath" for a stale seat.
        std::optional<QString> statusSymbol() const;
        /// The bar's fill, 0...1; nothing for credits or without a percent.
        std::optional<double> barValue() const;
        /// The credit value, the whole percent, or "—".
        QString value() const;
        /// "Role: …" and "Plan: …" joined by " · ".
        QString metadata() const;
        /// The lines of the seat's menu, in groups.
        std::vector<QStringList> menuGroups() const;
        QStringList strings() const;
    };

    /// The seat recommended for a role.
    struct Recommendation {
        QString role;
        QString seatID;
        QString shortName; ///< "short"
        QStringList strings() const;
    };

    /// The seats of one provider.
    struct Group {
        AISubsProvider provider = AISubsProvider::unknown;
        QString title;
        std::vector<Seat> seats;
        /// The provider's raw value.
        QString id() const { return rawValue(provider); }
    };

    /// A desktop notification; `key` is the alert line used to notify it once.
    struct Notification {
        QString key;
        QString title;
        QString body;
        friend bool operator==(const Notification&, const Notification&) = default;
    };

    static constexpr double sectionWidth = 340;
    static constexpr double rowHeight = 24;
    static constexpr double captionHeight = 16;

    AISubsPresentation(const AISubsSnapshot& snapshot, const QDateTime& now, const QLocale& locale,
                       const QTimeZone& timeZone);

    std::vector<Seat> seats; ///< in display order
    std::vector<Recommendation> recommendations;
    QString summary;
    AISubsTint summaryTint = AISubsTint::secondary;
    std::vector<Notification> notifications;

    /// Seats grouped by provider, in provider order; no empty groups.
    std::vector<Group> groups() const;
    /// "c.circle.fill" when a seat needs attention, else "c.circle".
    QString menuSymbol() const;
    /// Every text the presentation shows.
    QStringList strings() const;

    /// A tool text made fit to show: command hints cut, seat identifiers
    /// replaced by seat names, arrows spelt out, timestamps turned into clock
    /// times (user's locale and time zone), decoration trimmed.
    static QString human(const QString& text, const std::vector<AISubsSnapshot::Seat>& seats);
    /// The same, writing clock times in the given locale and time zone.
    static QString human(const QString& text, const std::vector<AISubsSnapshot::Seat>& seats,
                         const QLocale& locale, const QTimeZone& timeZone);

    /// The provider's name as the dashboard shows it: "GLM" for zai, "Other"
    /// for an unknown one.
    static QString providerTitle(AISubsProvider provider);
    /// Every word (a run between white space) with its first letter upper
    /// case and the rest lower case: "open router" gives "Open Router".
    static QString capitalized(const QString& text);

    /// An amount with two decimals, never localised: "$12.50" or "3.00 EUR".
    static QString money(double amount, const std::optional<QString>& currency);
    /// "resets in 5m", "resets in 3h", "resets Mon 14:00", "resets now" or ""
    /// when nothing is known. The seconds win over the timestamp.
    static QString resetText(const std::optional<QString>& resetsAt,
                             std::optional<double> resetsInSeconds, const QDateTime& now,
                             const QLocale& locale, const QTimeZone& timeZone);
    /// "Renews …" or "Renewal date not exposed by <provider>".
    static QString renewalText(const std::optional<QString>& renewsAt,
                               const std::optional<QString>& source, const QString& provider,
                               const QLocale& locale, const QTimeZone& timeZone);

    /// The seats in display order: by provider, a live Claude seat before
    /// the other Claude seats, the reading's order otherwise.
    static std::vector<AISubsSnapshot::Seat> displayOrder(std::vector<AISubsSnapshot::Seat> seats);

private:
    struct Reading;

    static Seat seatRow(const AISubsSnapshot::Seat& source,
                        const std::optional<QDateTime>& snapshotReadTime, const Reading& reading);
    static Window windowRow(const AISubsSnapshot::Window& window, double age,
                            const Reading& reading);
    static std::vector<Recommendation> recommended(const std::map<QString, QString>& next,
                                                   const Reading& reading);
    static AISubsTint tintOfSummary(const AISubsSnapshot& snapshot,
                                    const std::vector<AISubsSnapshot::Seat>& seats);
    static std::vector<Notification> detailNotifications(const AISubsSnapshot& snapshot,
                                                         const Reading& reading);
    static std::vector<Notification> lineNotifications(const QStringList& alerts,
                                                       const Reading& reading);
    static std::optional<QUrl> pageURL(const std::optional<QString>& text);
};

} // namespace penlow
