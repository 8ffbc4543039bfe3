#include "app/cli/tray_module.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace penlow {

namespace {

// <exe>/../lib/corvane-penlow/corvane-penlow-tray.so, in the build tree as in
// an install. The executable's own path, not argv[0], which may be a bare name
// found on PATH.
std::string trayModulePath() {
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return {};
    std::string path(executable, std::size_t(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash);
    return path + "/../lib/corvane-penlow/corvane-penlow-tray.so";
}

} // namespace

int runTrayModule(int argc, char** argv) {
    const std::string path = trayModulePath();
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int, char**);
    Entry entry = module ? reinterpret_cast<Entry>(::dlsym(module, trayEntryPoint)) : nullptr;
    if (!entry) {
        const char* reason = ::dlerror();
        std::fprintf(stderr, "Corvane Penlow: the tray application could not be loaded (%s).\n",
                     reason ? reason : "the program's own path is unknown");
        return 1;
    }
    // The module stays loaded until the process ends: Qt's exit handlers may
    // still run its code.
    return entry(argc, argv);
}

} // namespace penlow
