#include "siblings/tree_removal.h"

#include "base/folder_entries.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace penlow {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

bool identify(int folder, Identity& identity) {
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

// Removes what `folder` holds that is no folder; returns the name of a
// folder in it still to empty, or nothing when none is left.
std::string removeFilesOf(int folder, dev_t device) {
    for (const QByteArray& entry : folderEntries(folder)) {
        const std::string name = entry.toStdString();
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        struct stat info {};
        // Another file system mounted here is not part of the tree; an
        // empty folder goes at once.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != device || ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
            continue;
        return name;
    }
    return {};
}

} // namespace

void removeTree(const QString& path) {
    const QByteArray top = QFile::encodeName(path);
    int current = ::open(top.constData(), folderFlags);
    if (current < 0) {
        // Not a folder (or a link to one): the entry itself goes.
        if (errno == ENOTDIR || errno == ELOOP)
            ::unlink(top.constData());
        return;
    }
    Identity topIdentity;
    if (!identify(current, topIdentity)) {
        ::close(current);
        return;
    }
    // The way down, as the names taken and the folders they were taken in:
    // only one descriptor is open at a time, whatever the depth, and the way
    // back up through ".." is checked against the folder left.
    std::vector<std::string> names;
    std::vector<Identity> above;
    for (;;) {
        const std::string next = removeFilesOf(current, topIdentity.device);
        if (!next.empty()) {
            Identity here;
            const int child =
                identify(current, here) ? ::openat(current, next.c_str(), folderFlags) : -1;
            // A folder that cannot be entered stays, and so does all above it.
            if (child < 0)
                break;
            above.push_back(here);
            names.push_back(next);
            ::close(current);
            current = child;
            continue;
        }
        if (names.empty())
            break;
        const int parent = ::openat(current, "..", folderFlags);
        ::close(current);
        current = parent;
        Identity parentIdentity;
        if (parent < 0 || !identify(parent, parentIdentity) || !(parentIdentity == above.back()) ||
            ::unlinkat(parent, names.back().c_str(), AT_REMOVEDIR) != 0)
            break;
        names.pop_back();
        above.pop_back();
    }
    if (current >= 0)
        ::close(current);
    ::rmdir(top.constData());
}

} // namespace penlow
