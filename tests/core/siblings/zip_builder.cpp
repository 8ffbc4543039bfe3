/*
 * Builds ZIP archives in memory for tests, including ones whose headers disagree with their
 * contents. Each ZipItem becomes a local header followed by its data in the archive buffer, while
 * a matching central-directory entry builds up in a second buffer. After the loop, the directory
 * is appended and closed with an end record that points back at it. The declaredSize, localName,
 * encrypted and deflate fields let a test skew the headers. infoPlist and appBundle put together
 * the entries for a minimal application bundle.
 */
#include "zip_builder.h"

#include <zlib.h>

namespace penlow::test {

namespace {

// Writes little-endian, low byte first, so 0x1234 appends 0x34 then 0x12; bits above 16 are
// dropped.
void put16(QByteArray& out, std::uint32_t value) {
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

void put32(QByteArray& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Window bits of -15 give a raw deflate stream with no zlib header or trailer, which is the form
// ZIP method 8 stores. The buffer is sized by deflateBound so that one Z_FINISH call can finish,
// and it is then trimmed to total_out.
QByteArray rawDeflate(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

ZipItem ZipItem::file(QByteArray name, QByteArray data, std::uint32_t mode) {
    ZipItem item;
    item.name = std::move(name);
    item.data = std::move(data);
    item.mode = mode;
    return item;
}

ZipItem ZipItem::folder(QByteArray name) {
    // A folder is an entry with no data whose mode type bits mark a directory; appBundle passes
    // folder names ending in a slash.
    return file(std::move(name), {}, 040755);
}

ZipItem ZipItem::link(QByteArray name, QByteArray target) {
    // The link target is stored as the entry's content, under a mode whose type bits mark a
    // symbolic link.
    return file(std::move(name), std::move(target), 0120777);
}

QByteArray buildZip(const std::vector<ZipItem>& items) {
    QByteArray archive;
    QByteArray directory;
    for (const ZipItem& item : items) {
        // The CRC covers the uncompressed data, while the compressed-size fields use the stored
        // bytes.
        const QByteArray stored = item.deflate ? rawDeflate(item.data) : item.data;
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(item.data.constData()),
                  static_cast<uInt>(item.data.size())));
        // declaredSize overrides only the uncompressed-size field in both headers, so a 5-byte
        // file can claim 1000.
        const std::uint32_t size = item.declaredSize.value_or(item.data.size());
        const std::uint32_t method = item.deflate ? 8 : 0;
        const std::uint32_t flags = item.encrypted ? 1 : 0;
        // Taken before the local header is written, so the directory entry points at the start of
        // that header.
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        // The local header may carry a different name, while the central directory always uses
        // item.name.
        const QByteArray localName = item.localName.value_or(item.name);

        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, flags);
        put16(archive, method);
        put16(archive, 0);      // time
        put16(archive, 0x5821); // date: 2024-01-01
        put32(archive, crc);
        put32(archive, static_cast<std::uint32_t>(stored.size()));
        put32(archive, size);
        put16(archive, static_cast<std::uint32_t>(localName.size()));
        put16(archive, 0);
        archive.append(localName).append(stored);

        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | 20); // made on Unix
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x5821);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(stored.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(item.name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The Unix mode sits in the high 16 bits of the external attributes.
        put32(directory, item.mode << 16);
        put32(directory, offset);
        directory.append(item.name);
    }
    // The central directory starts right after the last item's data.
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive.append(directory);
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // The on-disk and total entry counts are the same because there is a single disk; both are cut
    // to 16 bits.
    put16(archive, static_cast<std::uint32_t>(items.size()));
    put16(archive, static_cast<std::uint32_t>(items.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

QByteArray infoPlist(const QString& identifier, const QString& executable) {
    QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)";
    // With an empty identifier, the key is left out entirely.
    if (!identifier.isEmpty())
        plist +=
            "  <key>CFBundleIdentifier</key>\n  <string>" + identifier.toUtf8() + "</string>\n";
    plist += "  <key>CFBundleExecutable</key>\n  <string>" + executable.toUtf8() +
             "</string>\n  <key>LSMinimumSystemVersion</key>\n  <string>14.2</string>\n"
             "</dict>\n</plist>\n";
    return plist;
}

std::vector<ZipItem> appBundle(const QByteArray& bundle, const QString& identifier,
                               const QByteArray& program, const QByteArray& programData) {
    // Folders come before the files inside them, and only the executable is given an explicit mode
    // with execute bits.
    return {
        ZipItem::folder(bundle + "/"),
        ZipItem::folder(bundle + "/Contents/"),
        ZipItem::file(bundle + "/Contents/Info.plist",
                      infoPlist(identifier, QString::fromUtf8(program))),
        ZipItem::file(bundle + "/Contents/MacOS/" + program, programData, 0100755),
    };
}

} // namespace penlow::test
