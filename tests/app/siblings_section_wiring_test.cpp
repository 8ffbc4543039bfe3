#include "app/shell/view_context.h"
#include "app/siblings/apps_view.h"
#include "app/siblings/siblings_views.h"
#include "app_fixture.h"
#include "siblings/app_registry.h"

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

using AppsSectionWiringTest = AppModelTest;

// The application keeps one apps section; it follows the current
// organisation, and the meet record opens the model's lobby only while a
// member is signed in.
TEST_F(AppsSectionWiringTest, OneSectionForTheRunThatFollowsTheOrganisationAndTheMember) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    ViewContext context(&app, nullptr, nullptr, nullptr, workspace);
    SiblingsViews views;
    AppsView* view = views.section(&context);
    ASSERT_TRUE(view);
    EXPECT_EQ(views.section(&context), view);
    ASSERT_TRUE(view->org());
    EXPECT_EQ(view->org()->host(), acme);

    view->launch(QStringLiteral("meet"));
    EXPECT_EQ(workspace.opened, std::vector<QUrl>{QUrl(meetURL(acme) + QLatin1Char('/'))});

    run(app.selectOrg(beta));
    ASSERT_FALSE(app.member());
    EXPECT_EQ(view->org()->host(), beta);
    view->launch(QStringLiteral("meet"));
    ASSERT_EQ(workspace.opened.size(), 2u);
    EXPECT_EQ(
        workspace.opened.back(),
        QUrl(QStringLiteral("https://") + QLatin1String(defaultOrgHost) + QStringLiteral("/meet")));
    EXPECT_FALSE(view->rows().at(2).toMap().value(QStringLiteral("hasMessage")).toBool());
}

} // namespace
} // namespace penlow::test
