#include "base/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace penlow {

std::vector<QByteArray> folderEntries(int folder) {
    std::vector<QByteArray> names;
    // Close-on-exec, as every descriptor of this program: a process another
    // thread starts meanwhile must not inherit it.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!stream) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    // The copy shares the folder's reading position: it starts from the top.
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

} // namespace penlow
