#pragma once

#include "platform/workspace.h"

#include <QUrl>

#include <vector>

namespace penlow::test {

/// A desktop that only remembers what it was asked to open.
class RecordingWorkspace final : public Workspace {
public:
    bool openURL(const QUrl& url) const override {
        opened.push_back(url);
        return true;
    }
    mutable std::vector<QUrl> opened;
};

} // namespace penlow::test
