#pragma once

namespace penlow {

class WindowRegistry;

/// Every window the application opens by identifier. A new window is one
/// line in window_catalog.cpp and its QML file in its feature's folder.
void addAppWindows(WindowRegistry& windows);

} // namespace penlow
