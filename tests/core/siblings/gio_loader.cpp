// Apart from the Qt tests: GIO's headers use "signals" as a name, which Qt
// takes for a keyword.
#include "gio_loader.h"

#include <gio/gdesktopappinfo.h>

namespace penlow::test {

bool gioLoads(const char* path) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path);
    if (!info)
        return false;
    g_object_unref(info);
    return true;
}

} // namespace penlow::test
