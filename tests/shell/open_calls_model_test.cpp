/*
 * Checks that OpenCallsModel turns a new list given to setRows into the finest signals a view can
 * follow: inserted, removed or moved ranges, changes naming only the roles that differ, or a
 * reset. Rows are matched by their "id". A ModelChangeLog attached after the first setRows hears
 * only the second change, and also reads the rows back, which must equal the new list exactly.
 */
#include "app/shell/open_calls_model.h"

#include "support/model_change_log.h"

#include <gtest/gtest.h>

using namespace penlow;

namespace {

// Defaults give an idle open row, so each case states only what differs.
QVariantMap call(const char* id, const char* line = "Call still open", bool stopEnabled = true,
                 const char* stopHelp = "Stop & write notes") {
    return {{QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("line"), QString::fromLatin1(line)},
            {QStringLiteral("stopHelp"), QString::fromLatin1(stopHelp)},
            {QStringLiteral("stopEnabled"), stopEnabled}};
}

QVariantList list(std::initializer_list<QVariantMap> rows) {
    QVariantList list;
    for (const auto& row : rows)
        list.append(row);
    return list;
}

// Each change of the list reaches a view as the signals that keep the rows
// that stay, and the model then reads exactly the new rows.
TEST(OpenCallsModel, AListThatChangesReachesTheViewRowByRow) {
    struct Case {
        const char* name;
        QVariantList before;
        QVariantList after;
        QStringList heard;
    };
    // Removals come last index first: a,b,c,d,e becoming a,d removes e (4-4) before b,c (1-2), so
    // earlier indices stay valid. A move is heard before the change at the row's new index, and
    // two rows with one id force a reset.
    const Case cases[] = {
        {"first fill", {}, list({call("a"), call("b")}), {"inserted 0-1"}},
        {"a call opens between two",
         list({call("a"), call("c")}),
         list({call("a"), call("b"), call("c")}),
         {"inserted 1-1"}},
        {"two new calls in a run and one at the end",
         list({call("a")}),
         list({call("b"), call("c"), call("a"), call("d")}),
         {"inserted 0-1", "inserted 3-3"}},
        {"a call stops",
         list({call("a"), call("b"), call("c")}),
         list({call("a"), call("c")}),
         {"removed 1-1"}},
        {"neighbours leave in one signal",
         list({call("a"), call("b"), call("c"), call("d"), call("e")}),
         list({call("a"), call("d")}),
         {"removed 4-4", "removed 1-2"}},
        {"the last calls go", list({call("a"), call("b")}), {}, {"removed 0-1"}},
        {"a stop under way changes only what it changes",
         list({call("a"), call("b")}),
         list({call("a", "Call still open", false, "Stopping…"),
               call("b", "Call still open", false)}),
         {"changed 0 stopHelp stopEnabled", "changed 1 stopEnabled"}},
        {"a call moves up",
         list({call("a"), call("b"), call("c")}),
         list({call("c"), call("a"), call("b")}),
         {"moved 2 to 0"}},
        {"a call moves and changes",
         list({call("a"), call("b")}),
         list({call("b"), call("a", "Call still open: renamed")}),
         {"moved 1 to 0", "changed 1 line"}},
        {"one call in place of another",
         list({call("a")}),
         list({call("b")}),
         {"inserted 0-0", "removed 0-0"}},
        {"nothing changed", list({call("a"), call("b")}), list({call("a"), call("b")}), {}},
        {"rows without one identity each reset",
         list({call("a"), call("b")}),
         list({call("a"), call("a", "again")}),
         {"reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case, so no case inherits rows from the one before.
        OpenCallsModel model;
        model.setRows(c.before);
        // Attached after the first fill, so filling the "before" list is not heard.
        test::ModelChangeLog log(model);
        model.setRows(c.after);
        EXPECT_EQ(log.heard(), c.heard);
        QList<QVariantMap> expected;
        for (const QVariant& row : c.after)
            expected.append(row.toMap());
        EXPECT_EQ(log.rows(), expected);
    }
}

} // namespace
