#pragma once

#include "helpers/claude_account.h"
#include "subscriptions/ai_subs_status.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class QLocale;
class QTimeZone;

namespace penlow {

/// The provider of a subscription seat.
enum class AISubsProvider { claude, codex, kimi, zai, grok, openrouter, unknown };
/// The kind of a usage window.
enum class AISubsWindowKind { session, weekly, monthly, model, credits, unknown };
/// What the helper advises for a seat.
enum class AISubsAdviceVerb { spend, hold, topUp, switchModel, login, ok, unknown };

QString rawValue(AISubsProvider provider);
QString rawValue(AISubsWindowKind kind);
QString rawValue(AISubsAdviceVerb verb);
/// The case named exactly (case-sensitively) by `text`; nothing otherwise.
std::optional<AISubsProvider> aiSubsProviderFromRawValue(const QString& text);
std::optional<AISubsWindowKind> aiSubsWindowKindFromRawValue(const QString& text);
std::optional<AISubsAdviceVerb> aiSubsAdviceVerbFromRawValue(const QString& text);

/// One reading of the member's AI-assistant subscription seats: what
/// `ai-subs status --json` prints and what `last-subs.json` holds. Timestamps
/// stay the text that was read; `date()` parses them when a rule needs a time.
struct AISubsSnapshot {
    /// One usage window of a seat.
    struct Window {
        AISubsWindowKind kind = AISubsWindowKind::unknown;
        QString label;
        std::optional<std::int64_t> usedPct;
        std::optional<QString> resetsAt;
        std::optional<double> remaining; ///< money for a credits window
        std::optional<QString> currency;
        std::optional<double> resetsInSeconds; ///< counted from the read time
        std::optional<double> remainingPct;

        /// `usedPct`, else 100 − `remainingPct`, else nothing; not clamped.
        std::optional<double> displayUsedPct() const;
        friend bool operator==(const Window&, const Window&) = default;
    };

    struct Advice {
        AISubsAdviceVerb verb = AISubsAdviceVerb::unknown;
        QString reason;
        std::optional<QString> fix;
        friend bool operator==(const Advice&, const Advice&) = default;
    };

    /// Why a seat could not be read.
    struct SeatError {
        QString code;
        QString message;
        friend bool operator==(const SeatError&, const SeatError&) = default;
    };

    /// Web pages of an account, as text.
    struct Links {
        std::optional<QString> usage;
        std::optional<QString> billing;
        friend bool operator==(const Links&, const Links&) = default;
    };

    /// One subscription seat; `id` is unique within a snapshot.
    struct Seat {
        QString id;
        AISubsProvider provider = AISubsProvider::unknown;
        QString providerLabel;
        QString account;
        std::optional<QString> email;
        std::optional<QString> plan;
        std::optional<QString> role;
        bool live = false;
        std::vector<Window> windows;
        Advice advice;
        QString note;
        std::optional<SeatError> error;
        std::optional<QString> label;
        std::optional<bool> stale;
        std::optional<QString> staleSince;
        std::optional<QString> shortName; ///< "short" in JSON
        std::optional<QString> binding;   ///< label of the limiting window
        std::optional<double> bindingPct;
        std::optional<AISubsStatus> status;
        std::optional<QString> renewsAt;
        std::optional<QString> renewsSource; ///< "reported" or "inferred"
        std::optional<QString> fetchedAt;
        std::optional<Links> links;

        /// The reading is stale: `stale` is true or `status` is stale.
        bool isStale() const;
        /// Short display name: `short`, else the account (Claude) or the
        /// provider's label, rewritten for display.
        QString displayShort() const;
        /// The same, with clock times written in the given locale and zone.
        QString displayShort(const QLocale& locale, const QTimeZone& timeZone) const;
        /// `label` rewritten, else the short name and the e-mail (Claude) or a
        /// meaningful plan, joined by " · ".
        QString displayLabel() const;
        QString displayLabel(const QLocale& locale, const QTimeZone& timeZone) const;
        /// Title of a desktop notification about this seat.
        QString notificationTitle() const;
        /// The status to show: the helper's, else one derived from the advice,
        /// the error and the windows.
        AISubsStatus displayStatus() const;
        /// The percentage that limits the seat, clamped to 0...100.
        std::optional<double> displayBindingPct() const;

        friend bool operator==(const Seat&, const Seat&) = default;
    };

    /// An upcoming reset of a window.
    struct TimelineEntry {
        QString seat; ///< the seat's id
        QString label;
        QString resetsAt;
        friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
    };

    /// One alert with its parts.
    struct AlertDetail {
        QString seat; ///< a reference to a seat (id, provider or account)
        std::optional<QString> title;
        std::optional<QString> shortName; ///< "short" in JSON
        QString human;
        std::optional<QString> fix;
        std::optional<AISubsStatus> status;
        friend bool operator==(const AlertDetail&, const AlertDetail&) = default;
    };

    QString fetchedAt;
    std::vector<Seat> seats;
    QStringList alerts;
    std::map<QString, QString> next; ///< role name → seat reference
    std::vector<TimelineEntry> timeline;
    std::optional<QString> summary;
    std::optional<std::vector<AlertDetail>> alertsDetail;

    friend bool operator==(const AISubsSnapshot&, const AISubsSnapshot&) = default;

    /// Strict decoding of the JSON document: the whole snapshot or
    /// DecodingError. Unknown enumeration strings read as `unknown`.
    static AISubsSnapshot decode(const QByteArray& json);
    /// The JSON document, keys in the format's order, absent members left out.
    QByteArray encoded() const;

    /// The instant an RFC 3339 timestamp names (with or without fractional
    /// seconds, zone required); nothing for any other text.
    static std::optional<QDateTime> date(const QString& text);
    /// RFC 3339 text of `time` in UTC without fraction, e.g. 2025-06-01T12:30:00Z.
    static QString timestamp(const QDateTime& time);

    /// Some seat has at least one window.
    bool hasWindows() const;
    /// Some seat has a window and some seat has no error: worth showing and keeping.
    bool hasUsableReading() const;
    /// The reading the dashboard starts from: no seats, nothing fetched.
    static const AISubsSnapshot& emptyDashboard();
    /// A reading built from claude-accounts rows, for when ai-subs is missing.
    static AISubsSnapshot fallback(const QList<ClaudeAccount>& accounts,
                                   const QDateTime& fetchedAt);
};

} // namespace penlow
