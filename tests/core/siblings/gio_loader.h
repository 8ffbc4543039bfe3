#pragma once

namespace penlow::test {

/// Whether GIO, which the desktop's menus use, takes the desktop entry at
/// `path` for an application (it leaves out one whose program it cannot find).
bool gioLoads(const char* path);

} // namespace penlow::test
