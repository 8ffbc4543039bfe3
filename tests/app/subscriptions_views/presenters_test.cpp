/*
 * Drives the dashboard and summary presenters on top of the shared subscriptions model fixture,
 * whose answer, build, refresh, advance and spinUntil helpers set up readings, move the test clock
 * and wait on the event loop. The tests cover captions that age with the clock, empty and
 * not-installed texts, switching and refreshing through fake tools held by gates, row-level change
 * notifications on selection, and the summary row's caption and tint.
 */
#include "app/subscriptions/subscriptions_dashboard_presenter.h"
#include "app/subscriptions/subscriptions_summary_presenter.h"

#include "core/subscriptions/model/model_fixture.h"
#include "platform/workspace.h"
#include "support/model_change_log.h"

#include <QVariantMap>

using namespace penlow;
using namespace penlow::test;

namespace {

// Two Claude seats: "a" is live, "b" can be switched to and has credits.
QByteArray twoSeats(const QString& fetchedAt) {
    // fetched_at comes from the caller so the reading's age matches the fixture clock; seat b's
    // 95% window and its credits window give the red bar and bar-less value checked below.
    return QStringLiteral(
               R"({"fetched_at":"%1","seats":[)"
               R"({"id":"claude:a","provider":"claude","provider_label":"Claude","account":"a",)"
               R"("live":true,"windows":[{"kind":"session","label":"5h","used_pct":40}],)"
               R"("advice":{"verb":"ok","reason":""},"note":"","status":"ok"},)"
               R"({"id":"claude:b","provider":"claude","provider_label":"Claude","account":"b",)"
               R"("live":false,"windows":[{"kind":"session","label":"5h","used_pct":95},)"
               R"({"kind":"credits","label":"Credits","remaining":12.5,"currency":"USD"}],)"
               R"("advice":{"verb":"ok","reason":""},"note":"","status":"ok"}],)"
               R"("alerts":[],"next":{},"timeline":[]})")
        .arg(fetchedAt)
        .toUtf8();
}

class SubscriptionsPresentersTest : public SubscriptionsModelTest {
protected:
    // A fresh presenter over the model, with UK English and the London zone so its captions are
    // fixed.
    std::unique_ptr<SubscriptionsDashboardPresenter> source() {
        return std::make_unique<SubscriptionsDashboardPresenter>(
            *model, desktop, root.filePath("home"),
            QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone("Europe/London"));
    }
    // On a missing id it records a failure and returns an empty map, so later value() reads give
    // invalid variants instead of crashing.
    QVariantMap card(const SubscriptionsDashboardPresenter& source, const QString& id) {
        for (const QVariant& card : source.cards())
            if (card.toMap().value("id").toString() == id)
                return card.toMap();
        ADD_FAILURE() << "no card " << id.toStdString();
        return {};
    }

    // Its only search path is the no-programs folder, which is why no settings program is found
    // for enabling notifications.
    Workspace desktop{QStringList{root.filePath("no-programs")}};
};

// The clock moves a minute at a time with no snapshotChanged signal, so the caption has to age on
// its own, not through a model change.
TEST_F(SubscriptionsPresentersTest, UpdatedCaptionAgesEveryMinuteWithoutAModelChange) {
    build();
    refresh();
    const auto dashboard = source();
    EXPECT_EQ(dashboard->updated(), QStringLiteral("Updated just now"));
    int snapshots = 0;
    QObject::connect(model.get(), &SubscriptionsModel::snapshotChanged, [&] { ++snapshots; });
    advance(60);
    ASSERT_TRUE(spinUntil([&] { return dashboard->updated() == "Updated 1 min ago"; }));
    EXPECT_EQ(snapshots, 0);
    advance(60);
    ASSERT_TRUE(spinUntil([&] { return dashboard->updated() == "Updated 2 min ago"; }));
}

TEST_F(SubscriptionsPresentersTest, EmptyReadingAndMissingToolsSayWhy) {
    // Both tools are left out, so there is no reading and the presenter must say why instead of
    // showing cards.
    build({.aiSubs = false, .claudeAccounts = false});
    const auto dashboard = source();
    EXPECT_TRUE(dashboard->cards().isEmpty());
    EXPECT_EQ(dashboard->emptyText(),
              QStringLiteral("No subscription reading yet. Choose Refresh to try again."));
    EXPECT_FALSE(dashboard->notInstalled().isEmpty());
    EXPECT_TRUE(dashboard->notificationsOff());
    EXPECT_FALSE(dashboard->canEnableNotifications()) << "no settings program here";
    EXPECT_TRUE(dashboard->useNow().isEmpty());
}

TEST_F(SubscriptionsPresentersTest, RefreshAndSwitchDriveTheModel) {
    answer(twoSeats(AISubsSnapshot::timestamp(clock.now())));
    build();
    refresh();
    const auto dashboard = source();
    ASSERT_EQ(dashboard->cards().size(), 2);
    // b is not live and can be switched to; the live seat a offers no switch.
    EXPECT_EQ(card(*dashboard, "claude:b").value("switchLabel"), QStringLiteral("Switch here"));
    EXPECT_TRUE(card(*dashboard, "claude:b").value("switchEnabled").toBool());
    EXPECT_FALSE(card(*dashboard, "claude:a").value("canSwitch").toBool()) << "the live seat";
    const QVariantMap bar = card(*dashboard, "claude:b").value("windows").toList().at(0).toMap();
    EXPECT_EQ(bar.value("barTint").toString(), QStringLiteral("red"));
    // used_pct 95 becomes the fraction 0.95 and shows a red bar.
    EXPECT_DOUBLE_EQ(bar.value("fraction").toDouble(), 0.95);
    EXPECT_TRUE(bar.value("hasBar").toBool());
    EXPECT_TRUE(bar.value("shownValue").toString().startsWith(QStringLiteral("95%")));
    // Credits have no bar: their value alone takes its place.
    const QVariantMap credits =
        card(*dashboard, "claude:b").value("windows").toList().at(1).toMap();
    EXPECT_FALSE(credits.value("hasBar").toBool());
    EXPECT_EQ(credits.value("shownValue"), credits.value("value"));
    EXPECT_FALSE(credits.value("shownValue").toString().isEmpty());

    // The gate keeps the fake use command running so the Switching state, with refresh disabled,
    // can be seen before it is released.
    Gate useGate;
    claudeAccounts.setBehaviour(QStringLiteral("use"), printing("switched\n", useGate.path()));
    // switchTo takes the account name, and the tool runs as use b.
    dashboard->switchTo(QStringLiteral("b"));
    ASSERT_TRUE(spinUntil([&] { return model->switchingName().has_value(); }));
    EXPECT_EQ(card(*dashboard, "claude:b").value("switchLabel"), QStringLiteral("Switching…"));
    EXPECT_FALSE(card(*dashboard, "claude:b").value("switchEnabled").toBool());
    EXPECT_FALSE(dashboard->canRefresh());
    useGate.open();
    ASSERT_TRUE(spinUntil([&] { return runsOf(claudeAccounts, "use") == 1u; }));
    EXPECT_EQ(claudeAccounts.calls().back().arguments, (QStringList{"use", "b"}));
    advance(60);
    ASSERT_TRUE(spinUntil([&] { return !model->switchingName() && !model->isFetching(); }));

    Gate statusGate;
    // A second gate holds the status reply so the Refreshing label and disabled switch buttons can
    // be seen mid-fetch.
    answer(twoSeats(AISubsSnapshot::timestamp(clock.now())), statusGate.path());
    advance(60);
    dashboard->refresh();
    ASSERT_TRUE(spinUntil([&] { return dashboard->refreshLabel() == "Refreshing…"; }));
    EXPECT_FALSE(dashboard->canRefresh());
    EXPECT_FALSE(card(*dashboard, "claude:b").value("switchEnabled").toBool());
    statusGate.open();
    ASSERT_TRUE(spinUntil([&] { return dashboard->canRefresh(); }));
    EXPECT_EQ(dashboard->refreshLabel(), QStringLiteral("Refresh"));
}

// Selecting must announce a selected change for just the rows that flip, in ascending row order,
// and nothing when the same seat is picked again; after each step the log's mirrored rows equal
// cards().
TEST_F(SubscriptionsPresentersTest, SelectingASeatChangesItsCardAndTheOneItLeavesOnly) {
    answer(twoSeats(AISubsSnapshot::timestamp(clock.now())));
    build();
    refresh();
    const auto dashboard = source();
    // The log records each change notification of the seat card model as text and mirrors its
    // rows.
    test::ModelChangeLog log(*dashboard->seatCards());
    const auto rowOf = [&](const QString& id) {
        const QVariantList cards = dashboard->cards();
        for (qsizetype row = 0; row < cards.size(); ++row)
            if (cards[row].toMap().value("id") == id)
                return int(row);
        ADD_FAILURE() << "no card " << id.toStdString();
        return -1;
    };
    const QString a = QStringLiteral("changed %1 selected").arg(rowOf("claude:a"));
    const QString b = QStringLiteral("changed %1 selected").arg(rowOf("claude:b"));
    struct Step {
        const char* name;
        QString seat;
        QStringList heard;
    };
    const Step steps[] = {
        {"a first selection", "claude:b", {b}},
        {"another seat", "claude:a",
         rowOf("claude:a") < rowOf("claude:b") ? QStringList{a, b} : QStringList{b, a}},
        {"the same seat again", "claude:a", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        dashboard->select(step.seat);
        EXPECT_EQ(log.heard(), step.heard);
        EXPECT_EQ(dashboard->selectedSeatID(), step.seat);
        EXPECT_TRUE(card(*dashboard, step.seat).value("selected").toBool());
        QList<QVariantMap> cards;
        for (const QVariant& card : dashboard->cards())
            cards.append(card.toMap());
        EXPECT_EQ(log.rows(), cards);
    }

    // A reading without seat b: its card leaves, the other stays selected.
    const int leaving = rowOf("claude:b");
    // Cutting from seat b's object up to the alerts key leaves a one-seat reading; the refresh
    // must remove exactly b's row while a keeps its selection.
    QByteArray oneSeat = twoSeats(AISubsSnapshot::timestamp(clock.now()));
    const auto second = oneSeat.indexOf(R"(,{"id":"claude:b")");
    oneSeat.remove(second, oneSeat.indexOf(R"(],"alerts")") - second);
    answer(oneSeat);
    advance(61);
    log.clear();
    refresh(true);
    ASSERT_EQ(dashboard->cards().size(), 1);
    QStringList structural;
    // changed notifications are filtered out so only row insertions and removals are compared.
    for (const QString& heard : log.heard())
        if (!heard.startsWith(QStringLiteral("changed")))
            structural << heard;
    EXPECT_EQ(structural, QStringList{QStringLiteral("removed %1-%1").arg(leaving)});
    EXPECT_EQ(log.rows().value(0).value("id"), QStringLiteral("claude:a"));
    EXPECT_TRUE(log.rows().value(0).value("selected").toBool());
}

// Before a reading the caption is empty and the tint secondary; a capped reading with a summary
// gives its text and red, and a presenter with no model still answers with an empty caption.
TEST_F(SubscriptionsPresentersTest, SummaryRowFollowsTheReading) {
    build();
    SubscriptionsSummaryPresenter row(
        model.get(), QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone("Europe/London"));
    EXPECT_EQ(row.caption(), QString());
    EXPECT_EQ(row.tint(), AISubsTint::secondary);
    // The replace inserts a summary key at the start of the reading's JSON object.
    answer(reading(QStringLiteral("capped"))
               .replace(R"({"fetched_at")", R"({"summary":"1 seat capped","fetched_at")"));
    refresh();
    EXPECT_EQ(row.caption(), QStringLiteral("1 seat capped"));
    EXPECT_EQ(row.tint(), AISubsTint::red);

    SubscriptionsSummaryPresenter none(nullptr, QLocale(), QTimeZone::utc());
    EXPECT_EQ(none.caption(), QString());
}

} // namespace
