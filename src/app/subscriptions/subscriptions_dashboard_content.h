#pragma once

#include "app/subscriptions/subscription_seat_card_content.h"
#include "subscriptions/ai_subs_presentation.h"
#include "subscriptions/ai_subs_snapshot.h"
#include "subscriptions/ai_subs_status.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <array>
#include <optional>
#include <vector>

namespace penlow {

/// The dashboard's texts for one reading at one moment: summary, freshness
/// captions, one card per seat, attention rows, the resets and renewals of
/// the next 7 days by day, and which seat each role should use. A plain
/// value, rebuilt whenever the dashboard is drawn.
struct SubscriptionsDashboardContent {
    struct Card {
        AISubsPresentation::Seat seat;
        SubscriptionSeatCardContent content;
        QString account; ///< the snapshot seat's, or empty
    };

    struct Attention {
        int id = 0; ///< index in the reading's alert details
        QString title;
        QString human;
        AISubsTint tint = AISubsTint::secondary;
        friend bool operator==(const Attention&, const Attention&) = default;
    };

    struct Event {
        int id = 0; ///< index in the reading's timeline, dropped entries counted
        QDateTime date;
        QString line;
        bool isRenewal = false;
        friend bool operator==(const Event&, const Event&) = default;
    };

    struct Day {
        QDateTime id; ///< the start of the day in the given zone
        QString title;
        std::vector<Event> events;
        friend bool operator==(const Day&, const Day&) = default;
    };

    struct SpendPair {
        QString role;
        QString seat;
        std::optional<QString> seatID; ///< none when the reference names no seat
        friend bool operator==(const SpendPair&, const SpendPair&) = default;
    };

    /// Roles in the order the spend list shows them; any other role follows.
    static const std::array<QString, 5> preferredRoleOrder;

    /// `calendar` is the zone whose calendar days group the events and bound
    /// the 7-day horizon.
    SubscriptionsDashboardContent(const AISubsSnapshot& snapshot, const QDateTime& now,
                                  const QLocale& locale, const QTimeZone& calendar);

    QString summary;
    AISubsTint summaryTint = AISubsTint::secondary;
    QString updated; ///< how long ago the reading was taken
    QString fetched; ///< when it was taken
    std::vector<Card> cards;
    std::vector<Attention> attention;
    std::vector<Day> days;
    std::vector<SpendPair> spendOrder;

    /// The spend pairs that name a seat of the reading.
    std::vector<SpendPair> useNow() const;
};

} // namespace penlow
