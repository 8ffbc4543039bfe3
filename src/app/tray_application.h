#pragma once

namespace penlow {

/// The tray application with the real collaborators: the member's keyring,
/// settings and browser, the sound server, the helper tools and the build's
/// updater. Returns the process status.
int runTrayApplication(int argc, char** argv);

} // namespace penlow
