#pragma once

#include "subscriptions/ai_subs_presentation.h"
#include "subscriptions/ai_subs_snapshot.h"
#include "subscriptions/ai_subs_status.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <optional>
#include <vector>

namespace penlow {

/// Every text, colour role and button of one seat card of the dashboard,
/// from the seat's presentation row and, when there is one, the snapshot
/// seat with the same id (which has the raw account, e-mail, error and
/// renewal data).
struct SubscriptionSeatCardContent {
    /// One usage window as the card draws it.
    struct Window {
        QString label;
        QString value;
        QString reset;                 ///< empty for a credit balance
        std::optional<double> percent; ///< used share, 0...100
        bool isCredits = false;
        friend bool operator==(const Window&, const Window&) = default;
    };

    /// `source` is the snapshot seat (nullptr when there is none);
    /// `allSeats` the whole reading's seats, which name the seats that tool
    /// texts refer to. Dates are written in `locale` and `timeZone`.
    SubscriptionSeatCardContent(const AISubsPresentation::Seat& seat,
                                const AISubsSnapshot::Seat* source,
                                const std::vector<AISubsSnapshot::Seat>& allSeats,
                                const QLocale& locale, const QTimeZone& timeZone);

    QString name;                ///< the account, else the seat's short name
    QString header;              ///< name · provider
    QString identity;            ///< the e-mail, else the seat's subtitle
    QString metadata;            ///< role · plan, empty ones left out
    std::vector<Window> windows; ///< none for a seat whose reading failed
    QString renewal;
    QString renewalSource;
    QString advice;
    QString error;
    QString note;
    QString lastRead;
    AISubsTint tint = AISubsTint::secondary;
    bool canSwitch = false; ///< a Claude seat that is not the live one
    std::optional<QUrl> usageURL;
    std::optional<QUrl> billingURL;

    /// "Switch here", "Usage" and "Billing", each when the card offers it.
    QStringList buttons() const;
};

} // namespace penlow
