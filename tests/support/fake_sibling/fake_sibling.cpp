// Records how it was started, as one JSON object written atomically to the
// file named by PENLOW_FAKE_SIBLING_RECORD: "argv" (without the program),
// "cwd", "sid" (its session id), "nullStdin" (whether standard input is the
// null device), "descriptors" (how many it inherited beyond the three standard
// ones, as /proc lists them or, where it cannot, as asked for one by one),
// "ignoredSignals" and "blockedSignals" (the SigIgn and SigBlk masks
// of /proc/self/status, in hexadecimal) and, when "--session-file <path>" was given, "sessionFile"
// (that file's content) and "sessionFileMode".
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// As /proc lists them; where it cannot be listed (not even "." shows),
// each descriptor the limit allows asked for in turn.
int inheritedDescriptors() {
    int descriptors = 0;
    bool listed = false;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            listed = true;
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(folder))
                ++descriptors;
        }
        ::closedir(folder);
    }
    if (listed)
        return descriptors;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd)
        if (::fcntl(int(fd), F_GETFD) >= 0)
            ++descriptors;
    return descriptors;
}

int main(int argc, char** argv) {
    const char* record = std::getenv("PENLOW_FAKE_SIBLING_RECORD");
    if (!record)
        return 2;
    nlohmann::json out;
    out["descriptors"] = inheritedDescriptors();
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigIgn:\t", 0) == 0)
                out["ignoredSignals"] = line.substr(8);
            else if (line.rfind("SigBlk:\t", 0) == 0)
                out["blockedSignals"] = line.substr(8);
        }
    }
    out["argv"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) {
        out["argv"].push_back(argv[i]);
        if (std::string(argv[i]) == "--session-file" && i + 1 < argc) {
            std::ifstream file(argv[i + 1], std::ios::binary);
            out["sessionFile"] = std::string(std::istreambuf_iterator<char>(file), {});
            struct stat info {};
            if (::stat(argv[i + 1], &info) == 0)
                out["sessionFileMode"] = info.st_mode & 07777;
        }
    }
    char cwd[4096];
    out["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    out["sid"] = ::getsid(0);
    struct stat input {};
    struct stat null {};
    out["nullStdin"] = ::fstat(0, &input) == 0 && ::stat("/dev/null", &null) == 0 &&
                       S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
    const std::string temporary = std::string(record) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary);
        file << out.dump();
    }
    return std::rename(temporary.c_str(), record) == 0 ? 0 : 1;
}
