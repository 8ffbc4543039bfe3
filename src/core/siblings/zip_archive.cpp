/*
 * Opens a downloaded ZIP with libzip and vets it before anything is unpacked, refusing with a
 * PenlowError whose text comes from ZipRefusal. The constructor runs `check`, whose steps go in
 * order: `readEntries` builds `m_entries` and the path index `m_byPath`, `placeInTree` puts each
 * normalised path in a ZipPathTree, the tree is used to refuse entries nested under a file or
 * link, and link targets are read before `checkLinks` judges them. Once built, the archive answers
 * which `.app` folders it holds (`candidates`), what a bundle's Info.plist says (`bundle`), and
 * streams an entry's bytes through `readInto`, which counts them against the declared size.
 */
#include "siblings/zip_archive.h"

#include "base/error.h"

#include "siblings/zip_link_check.h"
#include "siblings/zip_path_tree.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <zip.h>

namespace penlow {

namespace {

QString codeText(int code) {
    // Builds a libzip error from a bare code only to get its text, then frees it again.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Every refusal leaves by throwing, so callers can treat this as the end of their path.
[[noreturn]] void refuse(const QString& sentence) {
    throw PenlowError(sentence);
}

// An entry name may not leave the folder it is unpacked into, nor hold what
// one system or another reads as a separator or a control.
bool staysInFolder(const QString& name) {
    // Each test is a reason to refuse: a leading "/" is absolute, a backslash is a separator
    // elsewhere, and a control character or DEL can end or disguise the name.
    if (name.startsWith(u'/'))
        return false;
    for (const QChar c : name) {
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Only a whole ".." component leaves the folder; a name like "a..b" passes.
    for (const QStringView component : QStringView(name).tokenize(u'/')) {
        if (component == QStringLiteral(".."))
            return false;
    }
    return true;
}

// `name` with its empty and "." components left out; empty when none is left.
QString normalPath(const QString& name) {
    QString path;
    path.reserve(name.size());
    // Example: "./a//b/" yields the components ".", "a" and "b"; "." is dropped, giving "a/b". So
    // "a/b" and "a/./b" map to the same key and count as repeats in `readEntries`.
    for (const QStringView component : QStringView(name).tokenize(u'/', Qt::SkipEmptyParts)) {
        if (component == u'.')
            continue;
        if (!path.isEmpty())
            path.append(u'/');
        path.append(component);
    }
    return path;
}

// Resource forks and the like, which no install unpacks.
bool isUnderMacOSX(const QString& path) {
    return path == QStringLiteral("__MACOSX") || path.startsWith(QStringLiteral("__MACOSX/"));
}

// libzip refuses an archive that names one path twice without saying which:
// opened again without its consistency checks, the archive tells.
QString repeatedName(const QByteArray& archivePath) {
    int code = 0;
    // No ZIP_CHECKCONS here, so an archive the constructor could not open may still open; a
    // failure to open gives an empty name and the caller falls back to libzip's own message.
    zip* archive = zip_open(archivePath.constData(), ZIP_RDONLY, &code);
    if (!archive)
        return {};
    QString repeated;
    QSet<QByteArray> seen;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && repeated.isEmpty(); ++i) {
        // Raw names are compared byte for byte, as they stand in the archive; only the reported
        // path is normalised.
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name)
            continue;
        const QByteArray key(name);
        if (seen.contains(key))
            repeated = normalPath(QString::fromUtf8(key));
        seen.insert(key);
    }
    // Discarding closes read-only without writing anything back to the file.
    zip_discard(archive);
    return repeated;
}

} // namespace

QString ZipRefusal::outside() {
    return QStringLiteral("The ZIP contains a path outside its installation directory.");
}

QString ZipRefusal::linkOrSpecial() {
    return QStringLiteral("The ZIP contains a link that leaves the app or a special file.");
}

QString ZipRefusal::tooManyLinks() {
    return QStringLiteral("The ZIP contains a chain of links longer than this computer follows: "
                          "at most ") +
           QString::number(mostLinksFollowed) + QStringLiteral(" links, one after the other.");
}

QString ZipRefusal::setID() {
    return QStringLiteral("The ZIP contains a set-user-ID or set-group-ID file, which would run "
                          "with the rights of its owner or group.");
}

QString ZipRefusal::repeated(const QString& path) {
    // A repeated path is worded as an unreadable ZIP, like the other structural faults.
    return unreadable(path + QStringLiteral(" appears more than once"));
}

QString ZipRefusal::tooLarge() {
    return QStringLiteral("The ZIP is too large to install.");
}

QString ZipRefusal::tooLong() {
    return QStringLiteral("The ZIP contains a path too long to unpack: a path on this computer "
                          "holds at most ") +
           QString::number(longestPath) + QStringLiteral(" bytes.");
}

QString ZipRefusal::unreadable(const QString& reason) {
    return QStringLiteral("The ZIP could not be read: ") + reason + u'.';
}

ZipArchive::ZipArchive(const QString& path, const ZipLimits& limits) {
    const QByteArray nativePath = QFile::encodeName(path);
    int code = 0;
    m_archive = zip_open(nativePath.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_archive) {
        // ZIP_ER_EXISTS is the code libzip gives for a name present twice; only then is the
        // archive reopened to name it.
        const QString repeated = code == ZIP_ER_EXISTS ? repeatedName(nativePath) : QString();
        refuse(repeated.isEmpty() ? ZipRefusal::unreadable(codeText(code))
                                  : ZipRefusal::repeated(repeated));
    }
    // A throwing constructor never runs the destructor, so the handle opened above is released
    // here before the exception goes on.
    try {
        check(limits, QFileInfo(path).size());
    } catch (...) {
        zip_discard(m_archive);
        throw;
    }
}

ZipArchive::~ZipArchive() {
    zip_discard(m_archive);
}

void ZipArchive::check(const ZipLimits& limits, qint64 archiveBytes) {
    // The order matters: the tree needs the entries, and link targets are only read once no entry
    // lies below a file or link.
    readEntries(limits);
    ZipPathTree tree;
    const std::vector<qsizetype> nodes = placeInTree(tree);
    refuseEntriesUnderFilesOrLinks(tree, nodes);
    readLinkTargets(archiveBytes);
    checkLinks(m_entries, tree, nodes);
}

void ZipArchive::readEntries(const ZipLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    // A negative count is libzip's failure; the limit is checked before any entry is read.
    if (count < 0)
        refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
    if (count > limits.entries)
        refuse(ZipRefusal::tooLarge());
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        std::optional<Entry> entry = readEntry(i);
        // Only the archive's own top folder comes back empty and is skipped.
        if (!entry)
            continue;
        // Duplicates are caught again after normalisation, since "a/b" and "a/./b" pass libzip's
        // own check.
        if (m_byPath.contains(entry->path))
            refuse(ZipRefusal::repeated(entry->path));
        // Folders hold no data; files and links add their declared sizes, and the sum is checked
        // after each one so an oversized archive is refused early.
        if (entry->kind != Entry::Kind::directory) {
            total += entry->size;
            if (total > limits.unpackedBytes)
                refuse(ZipRefusal::tooLarge());
        }
        // `m_byPath` holds the position in `m_entries`, not the archive index; `find` depends on
        // that.
        m_byPath.insert(entry->path, m_entries.size());
        m_entries.push_back(std::move(*entry));
    }
}

std::optional<ZipArchive::Entry> ZipArchive::readEntry(qint64 index) const {
    const auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Name and size are needed by every later check, so an entry without them is refused.
    if (zip_stat_index(m_archive, at, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE))
        refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
    // Refused before anything else looks at it: no such path can be
    // unpacked, and every later check costs more the longer it is.
    if (std::strlen(stat.name) > static_cast<std::size_t>(ZipRefusal::longestPath))
        refuse(ZipRefusal::tooLong());
    const QString name = QString::fromUtf8(stat.name);
    if (!staysInFolder(name))
        refuse(ZipRefusal::outside());
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        refuse(ZipRefusal::unreadable(name + QStringLiteral(" is encrypted")));

    Entry entry;
    entry.index = index;
    entry.size = static_cast<qint64>(stat.size);
    // The trailing "/" gives a first guess; Unix mode bits below can overrule it.
    entry.kind = name.endsWith(u'/') ? Entry::Kind::directory : Entry::Kind::file;
    entry.path = normalPath(name);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_archive, at, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // Unix keeps the st_mode bits in the high 16 bits of the external attributes.
        const mode_t mode = attributes >> 16;
        switch (mode & S_IFMT) {
        // Archives that store no type in the mode keep the kind the name gave.
        case 0:
        case S_IFREG:
            break;
        case S_IFDIR:
            entry.kind = Entry::Kind::directory;
            break;
        case S_IFLNK:
            entry.kind = Entry::Kind::link;
            break;
        // Devices, pipes and sockets are refused outright.
        default:
            refuse(ZipRefusal::linkOrSpecial());
        }
        // A program that runs as someone else has no place in an app of this
        // user's. On a folder the bits only pass a group on, and they are
        // never written anyway.
        if ((mode & (S_ISUID | S_ISGID)) && entry.kind != Entry::Kind::directory &&
            !isUnderMacOSX(entry.path))
            refuse(ZipRefusal::setID());
        // Set only from Unix attributes; other systems' entries keep the default.
        entry.executable = (mode & 0111) != 0;
    }
    // A name of only "." and "/" parts normalises to empty: allowed as a folder, refused as a file
    // or link.
    if (entry.path.isEmpty()) {
        // The archive's own folder: nothing to create.
        if (entry.kind == Entry::Kind::directory)
            return std::nullopt;
        refuse(ZipRefusal::outside());
    }
    return entry;
}

std::vector<qsizetype> ZipArchive::placeInTree(ZipPathTree& tree) const {
    std::vector<qsizetype> nodes;
    nodes.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // `nodes[i]` is the tree node of `m_entries[i]`, and each node points back at its entry.
        const qsizetype node = tree.place(m_entries[i].path);
        tree.setEntry(node, static_cast<qsizetype>(i));
        nodes.push_back(node);
    }
    return nodes;
}

void ZipArchive::refuseEntriesUnderFilesOrLinks(const ZipPathTree& tree,
                                                const std::vector<qsizetype>& nodes) const {
    // Nothing is written through a file or a link of the archive. A folder
    // once found clear up to the top is not walked again.
    std::vector<bool> clear(static_cast<std::size_t>(tree.size()), false);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // Starts at the parent: an entry may itself be a file or link, but nothing may lie under
        // one.
        qsizetype node = tree.parentOf(nodes[i]);
        for (; node != ZipPathTree::root && !clear[node]; node = tree.parentOf(node)) {
            const qsizetype ancestor = tree.entryAt(node);
            // A node with no entry is a folder implied by deeper paths, so it passes.
            if (ancestor != ZipPathTree::none && m_entries[ancestor].kind != Entry::Kind::directory)
                refuse(ZipRefusal::unreadable(m_entries[i].path +
                                              QStringLiteral(" lies under a file or a link")));
        }
        // Marks the nodes just walked as clear. Example: with "a/b/c" then "a/b/d", the first walk
        // checks b and a and marks both; the second stops at b at once.
        for (qsizetype passed = tree.parentOf(nodes[i]); passed != node;
             passed = tree.parentOf(passed))
            clear[passed] = true;
    }
}

void ZipArchive::readLinkTargets(qint64 budget) {
    // Targets are declared before they are read: one longer than the system
    // stores, or all of them longer than the archive they came in (as only
    // compression makes them), are refused unread.
    qint64 total = 0;
    for (const Entry& entry : m_entries) {
        if (entry.kind != Entry::Kind::link)
            continue;
        if (entry.size > ZipRefusal::longestPath)
            refuse(ZipRefusal::tooLong());
        total += entry.size;
    }
    // The budget is the archive's size on disk, so only highly compressed targets can exceed it.
    if (total > budget)
        refuse(ZipRefusal::tooLarge());
    for (Entry& entry : m_entries) {
        if (entry.kind != Entry::Kind::link)
            continue;
        entry.target.clear();
        // Declared sizes are at most `longestPath`, so the reservation stays small.
        entry.target.reserve(entry.size);
        read(entry, [&](const char* data, qint64 size) { entry.target.append(data, size); });
        // An empty, absolute or NUL-holding target is refused here; where a relative target leads
        // is judged later by `checkLinks`.
        if (entry.target.isEmpty() || entry.target.startsWith('/') || entry.target.contains('\0'))
            refuse(ZipRefusal::linkOrSpecial());
    }
}

QStringList ZipArchive::candidates() const {
    QStringList result;
    for (const Entry& entry : m_entries) {
        if (isUnderMacOSX(entry.path))
            continue;
        // The candidate is the path up to and including its first component ending ".app".
        // Example: "X/Foo.app/Contents/Info.plist" gives "X/Foo.app"; the views point into
        // `entry.path`, so their end marks the prefix length.
        for (const QStringView component : QStringView(entry.path).tokenize(u'/')) {
            if (component.endsWith(QStringLiteral(".app"))) {
                result.append(entry.path.first(component.cend() - entry.path.cbegin()));
                break;
            }
        }
    }
    // Many entries share a bundle; sorting makes the result the same whatever the archive's order.
    result.removeDuplicates();
    result.sort();
    return result;
}

const ZipArchive::Entry* ZipArchive::find(const QString& path) const {
    const auto found = m_byPath.constFind(path);
    return found == m_byPath.cend() ? nullptr : &m_entries[*found];
}

std::optional<BundleInfo> ZipArchive::bundle(const QString& candidate) const {
    const Entry* plist = find(candidate + QStringLiteral("/Contents/Info.plist"));
    // The size cap is checked before reading, so a huge plist is never loaded into memory.
    if (!plist || plist->kind != Entry::Kind::file || plist->size > largestInfoPlist)
        return std::nullopt;
    QByteArray bytes;
    read(*plist, [&](const char* data, qint64 size) { bytes.append(data, size); });
    auto info = BundleInfo::parse(bytes);
    if (!info)
        return std::nullopt;
    // A bundle counts only when the program its plist names is present as a regular file.
    const Entry* program = find(candidate + QStringLiteral("/Contents/MacOS/") + info->executable);
    if (!program || program->kind != Entry::Kind::file)
        return std::nullopt;
    return info;
}

void ZipArchive::readInto(const Entry& entry, void (*sink)(void*, const char*, qint64),
                          void* context) const {
    zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(entry.index), 0);
    if (!file)
        refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
    // One byte past the declared size shows data longer than declared.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<qint64>(1 << 16, entry.size + 1)));
    qint64 total = 0;
    QString failure;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            failure = QString::fromUtf8(zip_file_strerror(file));
            break;
        }
        if (got == 0)
            break;
        total += got;
        // Bytes are counted as they come out of the decompressor: a header
        // that understates them does not get more space than it declared.
        if (total > entry.size) {
            failure = entry.path + QStringLiteral(" holds more data than its header declares");
            break;
        }
        // A sink that throws still gets the file closed before the exception leaves.
        try {
            sink(context, buffer.data(), got);
        } catch (...) {
            zip_fclose(file);
            throw;
        }
    }
    const int closed = zip_fclose(file);
    // A close failure is reported only if nothing failed earlier, so the first cause wins.
    if (failure.isEmpty() && closed != 0)
        failure = codeText(closed);
    // A short stream is caught only after the end: fewer bytes than declared is as unreadable as
    // more.
    if (failure.isEmpty() && total != entry.size)
        failure = entry.path + QStringLiteral(" holds less data than its header declares");
    if (!failure.isEmpty())
        refuse(ZipRefusal::unreadable(failure));
}

} // namespace penlow
