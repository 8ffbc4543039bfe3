/*
 * Holds the dashboard's small pure rules: the cards column width and its column count, the usage
 * bar colour for a percentage, and the tint names QML receives. It also builds the value and reset
 * text, the provider badges, and the opening of the member's roles file through the workspace.
 */
#include "app/subscriptions/subscription_view_rules.h"

#include "platform/workspace.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace penlow::SubscriptionViewRules {

namespace {

constexpr double pagePadding = 20;
constexpr double columnSpacing = 16;
constexpr double cardsShare = 0.62;
constexpr double twoColumnsFrom = 523.28;

} // namespace

double cardsColumnWidth(double outerWidth) {
    // Example: an outer width of 1000 gives (1000 − 40 − 16) × 0.62 = 585.28. NaN, or a width
    // below 56, gives 0.
    const double width = (outerWidth - 2 * pagePadding - columnSpacing) * cardsShare;
    return std::isnan(width) ? 0 : std::max(0.0, width);
}

int cardColumns(double cardsColumnWidth) {
    // The threshold is inclusive: 585.28 gives 2 columns, 500 gives 1.
    return cardsColumnWidth >= twoColumnsFrom ? 2 : 1; // NaN compares false
}

// A missing or NaN percent gives secondary. Otherwise 95 gives red, 75 gives orange, and 50 gives
// accent.
AISubsTint windowBarTint(std::optional<double> percent) {
    if (!percent || std::isnan(*percent))
        return AISubsTint::secondary;
    if (*percent >= 90)
        return AISubsTint::red;
    if (*percent >= 70)
        return AISubsTint::orange;
    return AISubsTint::accent;
}

QString tintName(AISubsTint tint) {
    switch (tint) {
    case AISubsTint::secondary:
        return QStringLiteral("secondary");
    case AISubsTint::green:
        return QStringLiteral("green");
    case AISubsTint::orange:
        return QStringLiteral("orange");
    case AISubsTint::red:
        return QStringLiteral("red");
    case AISubsTint::grey:
        // The grey tint is named "gray" for QML.
        return QStringLiteral("gray");
    case AISubsTint::accent:
        return QStringLiteral("accent");
    }
    // Reached only by values outside the listed cases.
    return QStringLiteral("secondary");
}

QString valueAndReset(const QString& value, const QString& reset) {
    QStringList parts;
    for (const QString& part : {value, reset})
        if (!part.isEmpty())
            parts.append(part);
    // Empty parts are skipped: a value with no reset gives the value alone, and two empty parts
    // give an empty string.
    return parts.join(QStringLiteral(" · "));
}

Badge badge(AISubsProvider provider) {
    switch (provider) {
    case AISubsProvider::claude:
        return {QStringLiteral("orange"), QStringLiteral("C"), QStringLiteral("Claude")};
    case AISubsProvider::codex:
        return {QStringLiteral("teal"), QStringLiteral("X"), QStringLiteral("Codex")};
    case AISubsProvider::kimi:
        return {QStringLiteral("indigo"), QStringLiteral("K"), QStringLiteral("Kimi")};
    case AISubsProvider::zai:
        return {QStringLiteral("green"), QStringLiteral("G"), QStringLiteral("GLM")};
    case AISubsProvider::grok:
        return {QStringLiteral("gray"), QStringLiteral("R"), QStringLiteral("Grok")};
    case AISubsProvider::openrouter:
        return {QStringLiteral("purple"), QStringLiteral("O"), QStringLiteral("OpenRouter")};
    case AISubsProvider::unknown:
        break;
    }
    // Unknown, and any value not listed above, gets the gray "?" badge named Other.
    return {QStringLiteral("gray"), QStringLiteral("?"), QStringLiteral("Other")};
}

// Returns an empty string when the file was handed to the workspace; otherwise a message that
// names rolesFileShownPath rather than `home`.
QString openRolesFile(const QString& home, const Workspace& workspace) {
    const QString path = home + QStringLiteral("/.ai-subs/roles.toml");
    // A folder or a device under that name would open something else than
    // the member's roles, so only a regular file (through links) is offered.
    const QFileInfo file(path);
    // A missing path and a path that is not a regular file give the same "No roles file" text.
    if (!file.exists() || !file.isFile())
        return QStringLiteral("No roles file at %1.").arg(QLatin1String(rolesFileShownPath));
    // A false from Workspace::openURL becomes the "Nothing opened" text.
    if (!workspace.openURL(QUrl::fromLocalFile(file.absoluteFilePath())))
        return QStringLiteral("Nothing opened %1.").arg(QLatin1String(rolesFileShownPath));
    return {};
}

} // namespace penlow::SubscriptionViewRules
