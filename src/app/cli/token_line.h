#pragma once

#include <QString>

namespace penlow {

/// The first line of standard input, without its line end. Typed at a
/// terminal it is not shown, as a password is not, and the terminal is as it
/// was whenever the program leaves it: once the line is read, when a signal
/// ends the program, and while the program is stopped. No call exists while
/// it is awaited, so SIGINT and SIGTERM end the program.
QString readTokenLine();

} // namespace penlow
