#pragma once

namespace penlow {

/// The symbol the tray module exports: `int (int argc, char** argv)`, the tray
/// application with the real collaborators (the member's keyring, settings
/// and browser, the sound server, the helper tools and the build's updater),
/// returning the process status.
inline constexpr const char* trayEntryPoint = "penlow_run_tray_application";

/// Opens the tray module beside the executable and runs the tray application.
/// The process status; 1 with a line on stderr when the module cannot be
/// opened.
int runTrayModule(int argc, char** argv);

} // namespace penlow
