/*
 * Opens a ZIP read-only and, before the constructor returns, checks every entry, refusing the
 * archive with a PenlowError whose sentence comes from ZipRefusal. Entry names must stay inside
 * the unpack folder, and an entry may not be encrypted, special, duplicated or placed under a file
 * or link, while file sizes must fit the limits. Each symbolic link, followed through the
 * archive's other links, must end inside its own app folder. The accepted entries go into
 * m_entries, with m_byPath mapping each normalized path to its position; find, candidates and
 * bundle answer from that table. Contents are streamed by readInto, which checks the decompressed
 * byte count against the header's size.
 */
#include "apps/zip_archive.h"

#include "base/error.h"

#include <QFile>

#include <sys/stat.h>
#include <zip.h>

namespace penlow {

namespace {

// A link target longer than any path the system takes is no link of an app.
constexpr qint64 longestLinkTarget = 4096;
// Links may lead through other links; a longer chain is a loop.
constexpr int mostLinkHops = 40;
// bundle skips any Info.plist above 1 MiB (1 << 20 = 1048576 bytes) without reading it.
constexpr qint64 largestInfoPlist = 1 << 20;

// Turns a libzip error code into its message through a temporary zip_error_t, which zip_error_fini
// releases after the text is copied.
QString codeText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Every refusal goes through here; [[noreturn]] lets callers put it where a value or return would
// otherwise be needed.
[[noreturn]] void refuse(const QString& sentence) {
    throw PenlowError(sentence);
}

// An entry name may not leave the folder it is unpacked into, nor hold what
// one system or another reads as a separator or a control.
bool staysInFolder(const QString& name) {
    if (name.startsWith(u'/'))
        return false;
    for (const QChar c : name) {
        // Backslashes are refused because another system reads them as separators, and C0 controls
        // and DEL are refused as well.
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Empty components from "//" are skipped, so "a//b" passes; "a/../b" is refused, but "a/..b"
    // is not.
    return !name.split(u'/', Qt::SkipEmptyParts).contains(QStringLiteral(".."));
}

// Drops empty and "." parts, so "./A.app//x" becomes ["A.app", "x"]; this joined form is the key
// used in m_byPath.
QStringList componentsOf(const QString& name) {
    QStringList components = name.split(u'/', Qt::SkipEmptyParts);
    components.removeAll(QStringLiteral("."));
    return components;
}

// How many leading components of `components` make the folder of the app it
// belongs to: up to its first ".app" ancestor; none (the archive's own
// folder) outside any app.
qsizetype appFolderDepth(const QStringList& components) {
    if (components.isEmpty() || components.front() == QStringLiteral("__MACOSX"))
        return 0;
    // The last component is never tested, so a link named "B.app" is not its own app folder:
    // ["A.app", "Contents", "l"] gives 1.
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        if (components[i].endsWith(QStringLiteral(".app")))
            return i + 1;
    }
    return 0;
}

} // namespace

QString ZipRefusal::outside() {
    return QStringLiteral("The ZIP contains a path outside its installation directory.");
}

QString ZipRefusal::linkOrSpecial() {
    return QStringLiteral("The ZIP contains a link that leaves the app or a special file.");
}

QString ZipRefusal::tooLarge() {
    return QStringLiteral("The ZIP is too large to install.");
}

QString ZipRefusal::unreadable(const QString& reason) {
    return QStringLiteral("The ZIP could not be read: ") + reason + u'.';
}

ZipArchive::ZipArchive(const QString& path, const ZipLimits& limits) {
    int code = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency while opening; on failure `code`
    // holds the reason.
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_archive)
        refuse(ZipRefusal::unreadable(codeText(code)));
    // A constructor that throws never runs the destructor, so the handle is discarded here before
    // the exception goes on.
    try {
        check(limits);
    } catch (...) {
        zip_discard(m_archive);
        throw;
    }
}

ZipArchive::~ZipArchive() {
    zip_discard(m_archive);
}

void ZipArchive::check(const ZipLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    if (count < 0)
        refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
    if (count > limits.entries)
        refuse(ZipRefusal::tooLarge());

    QHash<QString, std::size_t>& byPath = m_byPath;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry whose name or size libzip cannot report is refused, since both are needed
        // below.
        if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
            refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
        const QString name = QString::fromUtf8(stat.name);
        if (!staysInFolder(name))
            refuse(ZipRefusal::outside());
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            refuse(ZipRefusal::unreadable(name + QStringLiteral(" is encrypted")));

        Entry entry;
        entry.index = i;
        entry.size = static_cast<qint64>(stat.size);
        // A trailing slash marks a folder; Unix attributes below may still change the kind.
        const bool folderName = name.endsWith(u'/');
        entry.kind = folderName ? Entry::Kind::directory : Entry::Kind::file;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Only attributes written by a Unix host are read; they hold st_mode in their upper 16
        // bits.
        if (zip_file_get_external_attributes(m_archive, static_cast<zip_uint64_t>(i), 0, &system,
                                             &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // For example, attributes 0xA1FF0000 give mode 0120777, which is a link with
            // permissions 0777.
            const mode_t mode = attributes >> 16;
            switch (mode & S_IFMT) {
            // A mode with no type bits keeps the kind given by the name.
            case 0:
            case S_IFREG:
                break;
            case S_IFDIR:
                entry.kind = Entry::Kind::directory;
                break;
            case S_IFLNK:
                entry.kind = Entry::Kind::link;
                break;
            // Devices, FIFOs, sockets and any other type refuse the whole archive.
            default:
                refuse(ZipRefusal::linkOrSpecial());
            }
            entry.executable = (mode & 0111) != 0;
        }
        const QStringList components = componentsOf(name);
        // "./" as a folder is skipped, but a file whose name reduces to nothing has no place to
        // go.
        if (components.isEmpty()) {
            // The archive's own folder: nothing to create.
            if (entry.kind == Entry::Kind::directory)
                continue;
            refuse(ZipRefusal::outside());
        }
        entry.path = components.join(u'/');
        // Duplicates are found after normalization, so "a/b" and "./a/b" collide.
        if (byPath.contains(entry.path))
            refuse(ZipRefusal::unreadable(entry.path + QStringLiteral(" appears more than once")));
        // Only files and links count towards the total, which is tested after each addition;
        // header sizes are used here, and readInto holds the data to them.
        if (entry.kind != Entry::Kind::directory) {
            total += entry.size;
            if (total > limits.unpackedBytes)
                refuse(ZipRefusal::tooLarge());
        }
        // The position is taken before push_back, so it is the index of the new element.
        byPath.insert(entry.path, m_entries.size());
        m_entries.push_back(std::move(entry));
    }

    // Nothing is written through a file or a link of the archive.
    for (const Entry& entry : m_entries) {
        // For "a/b/c", "a" and "a/b" are looked up; an ancestor with no entry of its own is
        // allowed, but one that is a file or link is not.
        const QStringList components = entry.path.split(u'/');
        for (qsizetype depth = 1; depth < components.size(); ++depth) {
            const auto ancestor = byPath.constFind(components.first(depth).join(u'/'));
            if (ancestor != byPath.cend() && m_entries[*ancestor].kind != Entry::Kind::directory)
                refuse(ZipRefusal::unreadable(entry.path +
                                              QStringLiteral(" lies under a file or a link")));
        }
    }

    // A link entry's data is its target path. The size is bounded before reading, so a huge
    // declared target is never decompressed.
    for (Entry& entry : m_entries) {
        if (entry.kind != Entry::Kind::link)
            continue;
        if (entry.size > longestLinkTarget)
            refuse(ZipRefusal::linkOrSpecial());
        entry.target.clear();
        read(entry, [&](const char* data, qint64 size) { entry.target.append(data, size); });
        // Empty targets, absolute targets and targets holding a NUL byte are refused.
        if (entry.target.isEmpty() || entry.target.startsWith('/') || entry.target.contains('\0'))
            refuse(ZipRefusal::linkOrSpecial());
    }

    // Each link, followed through the archive's other links as the system
    // would follow it, must end inside its own app's folder.
    for (const Entry& entry : m_entries) {
        if (entry.kind != Entry::Kind::link)
            continue;
        // Resolution starts in the link's own folder, and `floor` is the number of leading
        // components that ".." may never remove.
        QStringList place = entry.path.split(u'/');
        const qsizetype floor = appFolderDepth(place);
        place.removeLast();
        QStringList rest = QString::fromUtf8(entry.target).split(u'/');
        int hops = 0;
        while (!rest.isEmpty()) {
            const QString step = rest.takeFirst();
            if (step.isEmpty() || step == u'.')
                continue;
            if (step == QStringLiteral("..")) {
                // For example, link "A.app/Contents/l" to "../../x" has floor 1; the first ".."
                // leaves ["A.app"], and the second is refused.
                if (place.size() <= floor)
                    refuse(ZipRefusal::linkOrSpecial());
                place.removeLast();
                continue;
            }
            place.append(step);
            // A step that names another link is replaced by that link's target steps, resolved
            // from the same folder; any other name just descends.
            const auto through = byPath.constFind(place.join(u'/'));
            if (through == byPath.cend() || m_entries[*through].kind != Entry::Kind::link)
                continue;
            // More than 40 substitutions end a loop such as a → b → a.
            if (++hops > mostLinkHops)
                refuse(ZipRefusal::linkOrSpecial());
            place.removeLast();
            rest = QString::fromUtf8(m_entries[*through].target).split(u'/') + rest;
        }
    }
}

// Lists the path up to and including the first ".app" component of each entry, outside "__MACOSX",
// without duplicates and sorted; "A.app/x" and "A.app" both give "A.app".
QStringList ZipArchive::candidates() const {
    QStringList result;
    for (const Entry& entry : m_entries) {
        const QStringList components = entry.path.split(u'/');
        // front() is safe because check never stores an entry with an empty path.
        if (components.front() == QStringLiteral("__MACOSX"))
            continue;
        for (qsizetype i = 0; i < components.size(); ++i) {
            if (components[i].endsWith(QStringLiteral(".app"))) {
                result.append(components.first(i + 1).join(u'/'));
                break;
            }
        }
    }
    result.removeDuplicates();
    result.sort();
    return result;
}

// Looks up the normalized path and returns nullptr when it is absent.
const ZipArchive::Entry* ZipArchive::find(const QString& path) const {
    const auto found = m_byPath.constFind(path);
    return found == m_byPath.cend() ? nullptr : &m_entries[*found];
}

// An app counts only when its Info.plist is a file within the size bound, parses, and names an
// executable present as a file under Contents/MacOS.
std::optional<BundleInfo> ZipArchive::bundle(const QString& candidate) const {
    const Entry* plist = find(candidate + QStringLiteral("/Contents/Info.plist"));
    if (!plist || plist->kind != Entry::Kind::file || plist->size > largestInfoPlist)
        return std::nullopt;
    QByteArray bytes;
    read(*plist, [&](const char* data, qint64 size) { bytes.append(data, size); });
    auto info = BundleInfo::parse(bytes);
    if (!info)
        return std::nullopt;
    const Entry* program = find(candidate + QStringLiteral("/Contents/MacOS/") + info->executable);
    if (!program || program->kind != Entry::Kind::file)
        return std::nullopt;
    return info;
}

// Streams one entry's decompressed bytes to `sink`, passing `context` back to it with each chunk.
void ZipArchive::readInto(const Entry& entry, void (*sink)(void*, const char*, qint64),
                          void* context) const {
    zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(entry.index), 0);
    if (!file)
        refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
    // Data is read in chunks of 64 KiB.
    std::vector<char> buffer(1 << 16);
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
        // When the sink throws, the file is closed first, so the libzip handle is not left open.
        try {
            sink(context, buffer.data(), got);
        } catch (...) {
            zip_fclose(file);
            throw;
        }
    }
    // A read failure is reported first, then a failure from zip_fclose, and then a shortfall
    // against the declared size.
    const int closed = zip_fclose(file);
    if (failure.isEmpty() && closed != 0)
        failure = codeText(closed);
    if (failure.isEmpty() && total != entry.size)
        failure = entry.path + QStringLiteral(" holds less data than its header declares");
    if (!failure.isEmpty())
        refuse(ZipRefusal::unreadable(failure));
}

} // namespace penlow
