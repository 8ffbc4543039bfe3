#pragma once

#include <QString>

namespace penlow {

/// Removes `path` and everything below it, however deep: by descriptor, one
/// folder at a time, so no path grows past what the system opens. Follows no
/// link and enters no other file system. What cannot be removed stays;
/// nothing is reported.
void removeTree(const QString& path);

} // namespace penlow
