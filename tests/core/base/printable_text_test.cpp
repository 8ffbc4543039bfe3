/*
 * Tests printableText on a table of inputs. Control characters, among them escape, NUL, DEL and
 * the C1 range, are removed. Carriage return, line feed, tab, vertical tab and form feed each
 * become one space, so CRLF gives two. All other text, also beyond Latin-1, passes through
 * unchanged.
 */
#include "base/printable_text.h"

#include <gtest/gtest.h>

using penlow::printableText;

TEST(PrintableText, DropsControlCharactersAndFlattensLineEnds) {
    const struct {
        const char* name;
        QString text;
        QString printable;
    } cases[] = {
        {"escape sequences lose their escape", "Title \x1b[2J\x1b]0;owned\x07 is too long.",
         "Title [2J]0;owned is too long."},
        {"line ends and tabs become spaces", "one\r\ntwo\tthree\vfour\ffive",
         "one  two three four five"},
        {"NUL, DEL and C1 controls go", QStringLiteral("a\u0000b\u007fc\u009bd\u0085e"), "abcde"},
        {"other text stays, also beyond Latin-1",
         QStringLiteral("Réunion — 会議 \U0001F3A4 · [x] {y}"),
         QStringLiteral("Réunion — 会議 \U0001F3A4 · [x] {y}")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableText(c.text).toStdString(), c.printable.toStdString()) << c.name;
}
