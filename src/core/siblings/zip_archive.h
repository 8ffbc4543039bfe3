#pragma once

#include "siblings/bundle_info.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <climits>
#include <optional>
#include <vector>

struct zip;

namespace penlow {

class ZipPathTree;

/// How much an archive may hold before it is refused as too large.
struct ZipLimits {
    qint64 entries = 100'000;
    qint64 unpackedBytes = qint64(4) << 30;
    qint64 downloadedBytes = qint64(1) << 30;
};

/// The sentences an archive is refused with.
struct ZipRefusal {
    /// The longest path, in bytes, the system opens (PATH_MAX less its end).
    static constexpr qint64 longestPath = PATH_MAX - 1;
    /// The most links the system follows to resolve one path (MAXSYMLINKS),
    /// the first one included.
    static constexpr int mostLinksFollowed = 40;

    static QString outside();
    static QString linkOrSpecial();
    /// A link whose resolving follows more links than the system does.
    static QString tooManyLinks();
    /// A file that would run with its owner's or group's rights.
    static QString setID();
    /// "The ZIP could not be read: <path> appears more than once."
    static QString repeated(const QString& path);
    static QString tooLarge();
    /// A path longer than `longestPath`, in the archive or once unpacked.
    static QString tooLong();
    /// "The ZIP could not be read: <reason>."
    static QString unreadable(const QString& reason);
};

/// A ZIP archive opened read-only through its central directory, every local
/// header checked against it. Opening checks every entry before anything is
/// written anywhere: paths stay inside the folder they are unpacked into,
/// links stay inside their app's folder once resolved (through the other
/// links of the archive too), there are no special files, set-id files
/// (outside "__MACOSX", which is never unpacked), encrypted entries, repeated
/// paths, entries under a file or link, or names or link targets longer than
/// a path the system opens, and the counts stay within the limits. The links'
/// targets together may not be longer than the archive itself, so checking
/// costs time and memory in proportion to the archive's size. Not
/// thread-safe; one thread uses it at a time.
class ZipArchive {
public:
    /// The largest Info.plist `bundle` reads; a real one is a few KB.
    static constexpr qint64 largestInfoPlist = 256 << 10;

    struct Entry {
        enum class Kind { file, directory, link };
        qint64 index = 0;
        /// Components joined with "/", no empty or "." component.
        QString path;
        Kind kind = Kind::file;
        /// Uncompressed size as the central directory declares it.
        qint64 size = 0;
        /// Whether any execute bit is set in the entry's Unix mode.
        bool executable = false;
        /// A link's target, as stored.
        QByteArray target;
    };

    /// Opens and checks the archive at `path`. Throws PenlowError with one of
    /// the `ZipRefusal` sentences.
    ZipArchive(const QString& path, const ZipLimits& limits);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::vector<Entry>& entries() const { return m_entries; }
    /// The app bundles the archive offers: for each entry outside
    /// "__MACOSX", its components up to the first that ends with ".app";
    /// without repeats, in ascending order.
    QStringList candidates() const;
    /// The bundle at `candidate`: its Info.plist (at most `largestInfoPlist`
    /// bytes) read, and its program present as a plain file. None when it is
    /// no such bundle.
    std::optional<BundleInfo> bundle(const QString& candidate) const;
    /// The entry at `path`, or null.
    const Entry* find(const QString& path) const;

    /// Decompresses `entry` and hands its bytes to `sink` in pieces. Throws
    /// PenlowError when the data is damaged or longer than declared.
    template <typename Sink> void read(const Entry& entry, Sink sink) const {
        readInto(
            entry,
            [](void* context, const char* data, qint64 size) {
                (*static_cast<Sink*>(context))(data, size);
            },
            &sink);
    }

private:
    void readInto(const Entry& entry, void (*sink)(void*, const char*, qint64),
                  void* context) const;
    void check(const ZipLimits& limits, qint64 archiveBytes);
    void readEntries(const ZipLimits& limits);
    std::optional<Entry> readEntry(qint64 index) const;
    std::vector<qsizetype> placeInTree(ZipPathTree& tree) const;
    void refuseEntriesUnderFilesOrLinks(const ZipPathTree& tree,
                                        const std::vector<qsizetype>& nodes) const;
    void readLinkTargets(qint64 budget);

    zip* m_archive = nullptr;
    std::vector<Entry> m_entries;
    QHash<QString, std::size_t> m_byPath;
};

} // namespace penlow
