#pragma once

#include <cstdlib>
#include <string>

namespace penlow::test {

/// Explains why a test that needs the private services must not run: empty
/// when the environment variable `name` points into the directory that
/// scripts/test created. Guards the user's own sound server and keyring.
inline std::string privateServiceProblem(const char* name) {
    const char* dir = std::getenv("PENLOW_SERVICES_DIR");
    const char* value = std::getenv(name);
    if (dir == nullptr || *dir == '\0') {
        return "PENLOW_SERVICES_DIR is not set: run the tests through scripts/test";
    }
    if (value == nullptr || std::string(value).find(dir) == std::string::npos) {
        return std::string(name) + " does not point into " + dir +
               ": run the tests through scripts/test";
    }
    return {};
}

} // namespace penlow::test
