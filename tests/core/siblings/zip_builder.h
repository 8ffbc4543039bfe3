#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace penlow::test {

/// One entry of an archive the tests build byte by byte, so that they can
/// also build the archives no honest tool writes.
struct ZipItem {
    QByteArray name;
    QByteArray data;
    /// Unix mode with its file type, stored in the central directory.
    std::uint32_t mode = 0100644;
    bool deflate = false;
    /// The uncompressed size both headers declare; the data's own by default.
    std::optional<std::uint32_t> declaredSize;
    /// Sets the "encrypted" flag.
    bool encrypted = false;
    /// A different name in the local header than in the central directory.
    std::optional<QByteArray> localName;

    static ZipItem file(QByteArray name, QByteArray data, std::uint32_t mode = 0100644);
    static ZipItem folder(QByteArray name);
    static ZipItem link(QByteArray name, QByteArray target);
};

/// The bytes of a ZIP archive holding `items` in order.
QByteArray buildZip(const std::vector<ZipItem>& items);

/// The Info.plist of a bundle.
QByteArray infoPlist(const QString& identifier, const QString& executable);

/// The entries of a minimal app bundle at `bundle` (a path ending in ".app"):
/// its folder, Info.plist and program.
std::vector<ZipItem> appBundle(const QByteArray& bundle, const QString& identifier,
                               const QByteArray& program = "app",
                               const QByteArray& programData = "#!/bin/sh\n");

} // namespace penlow::test
