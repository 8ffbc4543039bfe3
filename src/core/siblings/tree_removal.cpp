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

// Removes what `folder` holds that is no folder, and the folders that are
// empty; returns the names of the folders in it still to empty.
std::vector<std::string> removeFilesOf(int folder, dev_t device) {
    std::vector<std::string> folders;
    for (const QByteArray& entry : folderEntries(folder)) {
        std::string name = entry.toStdString();
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        struct stat info {};
        // Another file system mounted here is not part of the tree; an
        // empty folder goes at once.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != device || ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
            continue;
        folders.push_back(std::move(name));
    }
    return folders;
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
    // The way down, as the names taken, the folders they were taken in, and
    // each folder's subfolders still to empty: only one descriptor is open at
    // a time, whatever the depth; each folder is listed once, however many
    // subfolders it has; and the way back up through ".." is checked against
    // the folder left.
    std::vector<std::string> names;
    std::vector<Identity> above;
    std::vector<std::vector<std::string>> toEmpty{removeFilesOf(current, topIdentity.device)};
    for (;;) {
        if (!toEmpty.back().empty()) {
            const std::string next = std::move(toEmpty.back().back());
            toEmpty.back().pop_back();
            Identity here;
            const int child =
                identify(current, here) ? ::openat(current, next.c_str(), folderFlags) : -1;
            // A folder that cannot be entered stays, and so does all above
            // it; its siblings still go.
            if (child < 0)
                continue;
            above.push_back(here);
            names.push_back(next);
            ::close(current);
            current = child;
            toEmpty.push_back(removeFilesOf(current, topIdentity.device));
            continue;
        }
        if (names.empty())
            break;
        toEmpty.pop_back();
        const int parent = ::openat(current, "..", folderFlags);
        ::close(current);
        current = parent;
        Identity parentIdentity;
        // The tree moved while it was removed: nothing more is touched.
        if (parent < 0 || !identify(parent, parentIdentity) || !(parentIdentity == above.back()))
            break;
        ::unlinkat(parent, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
        above.pop_back();
    }
    if (current >= 0)
        ::close(current);
    ::rmdir(top.constData());
}

} // namespace penlow
