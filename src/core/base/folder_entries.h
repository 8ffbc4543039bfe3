#pragma once

#include <QByteArray>

#include <vector>

namespace penlow {

/// The names of what the folder open as `folder` holds, "." and ".." left
/// out, read through a copy of the descriptor (which stays as it was); none
/// when it cannot be read.
std::vector<QByteArray> folderEntries(int folder);

} // namespace penlow
