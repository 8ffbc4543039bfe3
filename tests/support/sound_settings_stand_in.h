#pragma once

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace penlow::test {

/// A folder for the search path with a stand-in sound settings program that
/// leaves a mark when it runs.
struct SoundSettingsStandIn {
    SoundSettingsStandIn() {
        QFile program(folder.filePath(QStringLiteral("pavucontrol")));
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
    }
    bool ran() const { return QFileInfo::exists(folder.filePath(QStringLiteral("ran"))); }
    QTemporaryDir folder;
};

} // namespace penlow::test
