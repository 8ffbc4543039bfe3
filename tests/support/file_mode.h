#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace penlow::test {

/// The permission bits of `path` itself (a link is not followed); a path that
/// cannot be read fails the test.
inline int modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

} // namespace penlow::test
