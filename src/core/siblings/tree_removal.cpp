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
    // The way down, one level a folder: the name it was entered by, the
    // folder it was entered from, and its subfolders still to empty. Only
    // one descriptor is open at a time, whatever the depth; each folder is
    // listed once, however many subfolders it has; and the way back up
    // through ".." is checked against the folder left.
    struct Level {
        std::string name;
        Identity above;
        std::vector<std::string> toEmpty;
    };
    std::vector<Level> levels{{{}, {}, removeFilesOf(current, topIdentity.device)}};
    for (;;) {
        Level& level = levels.back();
        if (!level.toEmpty.empty()) {
            std::string next = std::move(level.toEmpty.back());
            level.toEmpty.pop_back();
            Identity here;
            const int child =
                identify(current, here) ? ::openat(current, next.c_str(), folderFlags) : -1;
            // A folder that cannot be entered stays, and so does all above
            // it; its siblings still go.
            if (child < 0)
                continue;
            ::close(current);
            current = child;
            levels.push_back({std::move(next), here, removeFilesOf(current, topIdentity.device)});
            continue;
        }
        if (levels.size() == 1)
            break;
        const int parent = ::openat(current, "..", folderFlags);
        ::close(current);
        current = parent;
        Identity parentIdentity;
        // The tree moved while it was removed: nothing more is touched.
        if (parent < 0 || !identify(parent, parentIdentity) || !(parentIdentity == level.above))
            break;
        ::unlinkat(parent, level.name.c_str(), AT_REMOVEDIR);
        levels.pop_back();
    }
    if (current >= 0)
        ::close(current);
    ::rmdir(top.constData());
}

} // namespace penlow
