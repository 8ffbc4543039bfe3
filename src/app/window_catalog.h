#pragma once

namespace penlow {

class WindowRegistry;

/// Every window the application opens by identifier. A new window is one
/// line in window_catalog.cpp and its QML file under qml/.
void addAppWindows(WindowRegistry& windows);

} // namespace penlow
