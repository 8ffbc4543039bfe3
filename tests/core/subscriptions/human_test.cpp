/*
 * Checks how summary text written by the tool is rewritten into display lines. Tool commands and
 * "run" tails are cut, and seat identifiers become seat names. Spaced arrows become "to", stray
 * separators at the ends are trimmed, and ISO timestamps become local clock times in the given
 * locale and zone.
 */
#include "subs_fixtures.h"

#include "subscriptions/ai_subs_presentation.h"

using namespace penlow;
using penlow::test::makeSeat;

namespace {

// Fixed to a British locale and the Berlin zone, so the expected times do not depend on the
// machine.
QString human(const char* text, const std::vector<AISubsSnapshot::Seat>& seats = {}) {
    return AISubsPresentation::human(QString::fromUtf8(text), seats,
                                     QLocale(QStringLiteral("en_GB")),
                                     QTimeZone(QByteArrayLiteral("Europe/Berlin")));
}

TEST(SummaryRewriting, ToolTextsBecomeDisplayLines) {
    auto work = makeSeat("claude:work", AISubsProvider::claude, "work");
    work.shortName = QStringLiteral("Work");
    const auto work2 = makeSeat("claude:work2", AISubsProvider::claude, "work2");
    auto codex = makeSeat("codex:main", AISubsProvider::codex, "main");
    codex.providerLabel = QStringLiteral("Codex");
    auto nameless = makeSeat("kimi:k", AISubsProvider::kimi, "k");
    nameless.providerLabel = QString();
    const std::vector seats{work, work2};

    struct Case {
        std::vector<AISubsSnapshot::Seat> seats;
        const char* in;
        const char* out;
    };
    // The timestamp cases use winter dates, when Berlin is one hour ahead of UTC. 10:00Z reads
    // 11:00, and 10:00+02:00 is 08:00Z, so it reads 09:00. 23:59:59Z rolls to 00:59 with seconds
    // and date dropped, and an impossible month 13 is left as written. A seat identifier takes the
    // matching seat's label, and an unknown provider prefix stays.
    const std::vector<Case> cases{
        {{},
         "Claude work is capped \u2014 run: claude-accounts use personal",
         "Claude work is capped"},
        {{}, "Switch seats with ai-subs use codex:main", "Switch seats with"},
        {{}, "Credits may run out", "Credits may"},
        {{}, "Limit hit. Run: wait an hour", "Limit hit."},
        {{}, "running low; rerun later", "running low; rerun later"},
        {{}, "see ai-subs statusbar", "see"},
        {{}, "AI-SUBS use x", "AI-SUBS use x"},
        {{}, "try ai-subs --\nhelp on the next line", "try"},
        {seats, "claude:work2 and claude:work are capped", "work2 and Work are capped"},
        {{codex}, "codex:main \u2192 codex:main2", "Codex to Codex2"},
        {{nameless}, "kimi:k is out", "is out"},
        {{}, "zai:team-1 and unknown:acct", "team-1 and unknown:acct"},
        {{}, "10% \u2192 50%", "10% to 50%"},
        {{}, "10%\u219250%", "10%\u219250%"},
        {{}, "run: ai-subs status", ""},
        {{}, "\u00B7 Codex main \u2014", "Codex main"},
        {{}, " \n\u00B7 a \u00B7 b \u2014 c\u2014\t", "a \u00B7 b \u2014 c"},
        {{}, "resets 2025-01-05T10:00:00Z", "resets 11:00"},
        {{}, "from 2025-01-05T10:00:00.250+02:00 to 2025-01-05T23:59:59Z", "from 09:00 to 00:59"},
        {{}, "bad 2025-13-05T10:00:00Z stays", "bad 2025-13-05T10:00:00Z stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(human(c.in, c.seats), QString::fromUtf8(c.out));
    }
}

TEST(SummaryRewriting, ClockTimesFollowTheLocale) {
    const QString text = QStringLiteral("at 2025-01-05T14:05:00Z");
    const QTimeZone utc(QByteArrayLiteral("UTC"));
    // The same instant shows in 12-hour form for a US locale and in 24-hour form for a German one.
    EXPECT_EQ(AISubsPresentation::human(text, {}, QLocale(QStringLiteral("en_US")), utc),
              QStringLiteral("at 2:05 PM"));
    EXPECT_EQ(AISubsPresentation::human(text, {}, QLocale(QStringLiteral("de_DE")), utc),
              QStringLiteral("at 14:05"));
}

} // namespace
