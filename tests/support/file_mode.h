#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace penlow::test {

/// The permission bits of `path` itself (a link is not followed), or -1.
inline int modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace penlow::test
