/*
 * Checks that shortenedTime uses the locale's short style without seconds. The C locale, German
 * and British English give 14:05, and US English must equal that locale's own short format of
 * 14:05, so the 37 seconds never show.
 */
#include "base/shortened_time.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

TEST(ShortenedTime, TheLocalesShortStyleWithoutSeconds) {
    const QTime time(14, 5, 37);
    const std::vector<std::pair<QLocale, QString>> cases{
        {QLocale::c(), QStringLiteral("14:05")},
        {QLocale(QStringLiteral("en_US")),
         QLocale(QStringLiteral("en_US")).toString(QTime(14, 5), QLocale::ShortFormat)},
        {QLocale(QStringLiteral("de_DE")), QStringLiteral("14:05")},
        {QLocale(QStringLiteral("en_GB")), QStringLiteral("14:05")},
    };
    for (const auto& [locale, expected] : cases) {
        const QString shown = shortenedTime(time, locale);
        EXPECT_EQ(shown, expected) << locale.name().toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("37"))) << locale.name().toStdString();
    }
}

} // namespace
} // namespace penlow
