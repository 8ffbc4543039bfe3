#include "app/calls/error_notice_presenter.h"

#include <gtest/gtest.h>

using namespace penlow;

namespace {

TEST(ErrorNoticePresenter, NewDetailsCollapseTheGroupTheSameKeepIt) {
    ErrorNoticePresenter notice;
    int collapses = 0;
    QObject::connect(&notice, &ErrorNoticePresenter::expandedChanged,
                     [&] { collapses += !notice.expanded(); });

    // The first details a notice gets are no change, even when it was
    // opened before them.
    notice.setExpanded(true);
    notice.setDetails(QStringLiteral("HTTP 500 at /a"));
    EXPECT_TRUE(notice.expanded());
    EXPECT_EQ(collapses, 0);

    notice.setDetails(QStringLiteral("HTTP 500 at /a"));
    EXPECT_TRUE(notice.expanded());

    notice.setDetails(QStringLiteral("HTTP 502 at /b"));
    EXPECT_FALSE(notice.expanded());
    EXPECT_EQ(collapses, 1);

    // To none and back counts as a change each time.
    notice.setExpanded(true);
    notice.setDetails(std::nullopt);
    EXPECT_FALSE(notice.expanded());
    EXPECT_FALSE(notice.hasDetails());
    notice.setExpanded(true);
    notice.setDetails(QStringLiteral(""));
    EXPECT_FALSE(notice.expanded());
    EXPECT_TRUE(notice.hasDetails()); // empty details are details
}

TEST(ErrorNoticePresenter, QmlNullAndUndefinedAreNoDetails) {
    ErrorNoticePresenter notice;
    notice.setDetailsValue(QVariant::fromValue(nullptr));
    EXPECT_FALSE(notice.hasDetails());
    notice.setDetailsValue(QVariant());
    EXPECT_FALSE(notice.hasDetails());
    notice.setDetailsValue(QStringLiteral("x"));
    EXPECT_EQ(notice.details(), QStringLiteral("x"));
    EXPECT_EQ(notice.detailsValue().toString(), QStringLiteral("x"));
}

} // namespace
