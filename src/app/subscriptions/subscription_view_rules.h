#pragma once

#include "subscriptions/ai_subs_snapshot.h"
#include "subscriptions/ai_subs_status.h"

#include <QString>

#include <optional>

namespace penlow {

class Workspace;

/// The sizing and colour rules of the subscriptions dashboard, apart from
/// any window so they can be checked as plain values.
namespace SubscriptionViewRules {

/// The dashboard's page padding (20 each side) and the column gap (16) come
/// off the outer width; the cards take 0.62 of the rest, never less than 0.
double cardsColumnWidth(double outerWidth);
/// Two card columns from 523.28 (0.62 × 844), else one; not a number gives one.
int cardColumns(double cardsColumnWidth);
/// A usage window's bar: secondary without a percentage, red from 90,
/// orange from 70, accent below.
AISubsTint windowBarTint(std::optional<double> percent);
/// The colour role a view draws a tint in: "secondary", "green", "orange",
/// "red", "gray" or "accent".
QString tintName(AISubsTint tint);
/// The value and the reset, the empty ones left out, joined by " · ".
QString valueAndReset(const QString& value, const QString& reset);

/// The provider badge: its colour name ("orange", "teal", "indigo",
/// "green", "gray", "purple"), its letter and its accessible name.
struct Badge {
    QString colour;
    QString letter;
    QString label;
};
Badge badge(AISubsProvider provider);

/// The roles file as the dashboard names it to the member.
inline constexpr auto rolesFileShownPath = "~/.ai-subs/roles.toml";
/// Opens `<home>/.ai-subs/roles.toml` with the desktop's handler. Empty when
/// it opened; otherwise the sentence that says why nothing did (the file is
/// never created).
QString openRolesFile(const QString& home, const Workspace& workspace);

} // namespace SubscriptionViewRules

} // namespace penlow
