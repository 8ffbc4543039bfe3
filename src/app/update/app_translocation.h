#pragma once

#include <QUrl>

#include <optional>

namespace penlow {

class Workspace;

/// Questions about where the program runs from. Linux never runs a program
/// from a randomised read-only copy, and no permission depends on the
/// program's path, so the program is never translocated.
class AppTranslocation {
public:
    /// Always false here.
    static bool isTranslocated();
    /// The untranslocated location of `url`: none, as there is none here.
    static std::optional<QUrl> originalURL(const QUrl& url);
    /// Shows the original copy; with none, the member's download folder.
    static void revealOriginal(const Workspace& workspace);
};

} // namespace penlow
