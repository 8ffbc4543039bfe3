#include "siblings/zip_archive.h"

#include "base/error.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <zip.h>

namespace penlow {

namespace {

// A link target longer than any path the system takes is no link of an app.
constexpr qint64 longestLinkTarget = 4096;
// Links may lead through other links; a longer chain is a loop.
constexpr int mostLinkHops = 40;
constexpr qint64 largestInfoPlist = 1 << 20;

QString codeText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void refuse(const QString& sentence) {
    throw PenlowError(sentence);
}

// An entry name may not leave the folder it is unpacked into, nor hold what
// one system or another reads as a separator or a control.
bool staysInFolder(const QString& name) {
    if (name.startsWith(u'/'))
        return false;
    for (const QChar c : name) {
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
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
    for (const QStringView component : QStringView(name).tokenize(u'/', Qt::SkipEmptyParts)) {
        if (component == u'.')
            continue;
        if (!path.isEmpty())
            path.append(u'/');
        path.append(component);
    }
    return path;
}

// How many leading components of `components` make the folder of the app it
// belongs to: up to its first ".app" ancestor; none (the archive's own
// folder) outside any app.
qsizetype appFolderDepth(const QStringList& components) {
    if (components.isEmpty() || components.front() == QStringLiteral("__MACOSX"))
        return 0;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        if (components[i].endsWith(QStringLiteral(".app")))
            return i + 1;
    }
    return 0;
}

// The archive's paths as a tree of their components, so that walking a path
// costs its own length, never the length of each of its prefixes as well: a
// deep archive is checked in time linear in its size.
class PathTree {
public:
    static constexpr qsizetype root = 0;
    static constexpr qsizetype none = -1;

    PathTree() { m_nodes.push_back({none, none}); }

    /// The node of `name` under `parent`, made when missing. `name` must
    /// outlive the tree.
    qsizetype add(qsizetype parent, QStringView name) {
        const auto [at, made] = m_children.try_emplace(Key{parent, name}, m_nodes.size());
        if (made)
            m_nodes.push_back({parent, none});
        return at->second;
    }
    /// The node of `name` under `parent`; none when there is none, or when
    /// `parent` is none.
    qsizetype find(qsizetype parent, QStringView name) const {
        if (parent == none)
            return none;
        const auto at = m_children.find(Key{parent, name});
        return at == m_children.end() ? none : at->second;
    }
    qsizetype parentOf(qsizetype node) const { return m_nodes[node].parent; }
    qsizetype size() const { return static_cast<qsizetype>(m_nodes.size()); }
    /// The index of the entry at `node`, or none.
    qsizetype entryAt(qsizetype node) const { return node == none ? none : m_nodes[node].entry; }
    void setEntry(qsizetype node, qsizetype entry) { m_nodes[node].entry = entry; }

private:
    struct Node {
        qsizetype parent;
        qsizetype entry;
    };
    struct Key {
        qsizetype parent;
        QStringView name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const { return qHash(key.name, key.parent); }
    };
    std::vector<Node> m_nodes;
    std::unordered_map<Key, qsizetype, KeyHash> m_children;
};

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

QString ZipRefusal::tooLong() {
    return QStringLiteral("The ZIP contains a path too long to unpack: a path on this computer "
                          "holds at most ") +
           QString::number(longestPath) + QStringLiteral(" bytes.");
}

QString ZipRefusal::unreadable(const QString& reason) {
    return QStringLiteral("The ZIP could not be read: ") + reason + u'.';
}

ZipArchive::ZipArchive(const QString& path, const ZipLimits& limits) {
    int code = 0;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_archive)
        refuse(ZipRefusal::unreadable(codeText(code)));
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
        if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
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
        entry.index = i;
        entry.size = static_cast<qint64>(stat.size);
        const bool folderName = name.endsWith(u'/');
        entry.kind = folderName ? Entry::Kind::directory : Entry::Kind::file;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(m_archive, static_cast<zip_uint64_t>(i), 0, &system,
                                             &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t mode = attributes >> 16;
            switch (mode & S_IFMT) {
            case 0:
            case S_IFREG:
                break;
            case S_IFDIR:
                entry.kind = Entry::Kind::directory;
                break;
            case S_IFLNK:
                entry.kind = Entry::Kind::link;
                break;
            default:
                refuse(ZipRefusal::linkOrSpecial());
            }
            // A program that runs as someone else has no place in an app of
            // this user's.
            if (mode & (S_ISUID | S_ISGID))
                refuse(ZipRefusal::linkOrSpecial());
            entry.executable = (mode & 0111) != 0;
        }
        entry.path = normalPath(name);
        if (entry.path.isEmpty()) {
            // The archive's own folder: nothing to create.
            if (entry.kind == Entry::Kind::directory)
                continue;
            refuse(ZipRefusal::outside());
        }
        if (byPath.contains(entry.path))
            refuse(ZipRefusal::unreadable(entry.path + QStringLiteral(" appears more than once")));
        if (entry.kind != Entry::Kind::directory) {
            total += entry.size;
            if (total > limits.unpackedBytes)
                refuse(ZipRefusal::tooLarge());
        }
        byPath.insert(entry.path, m_entries.size());
        m_entries.push_back(std::move(entry));
    }

    PathTree tree;
    std::vector<qsizetype> nodes;
    nodes.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        qsizetype node = PathTree::root;
        for (const QStringView component : QStringView(m_entries[i].path).tokenize(u'/'))
            node = tree.add(node, component);
        tree.setEntry(node, static_cast<qsizetype>(i));
        nodes.push_back(node);
    }

    // Nothing is written through a file or a link of the archive. A folder
    // once found clear up to the top is not walked again.
    std::vector<bool> clear(static_cast<std::size_t>(tree.size()), false);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        qsizetype node = tree.parentOf(nodes[i]);
        for (; node != PathTree::root && !clear[node]; node = tree.parentOf(node)) {
            const qsizetype ancestor = tree.entryAt(node);
            if (ancestor != PathTree::none && m_entries[ancestor].kind != Entry::Kind::directory)
                refuse(ZipRefusal::unreadable(m_entries[i].path +
                                              QStringLiteral(" lies under a file or a link")));
        }
        for (qsizetype passed = tree.parentOf(nodes[i]); passed != node;
             passed = tree.parentOf(passed))
            clear[passed] = true;
    }

    for (Entry& entry : m_entries) {
        if (entry.kind != Entry::Kind::link)
            continue;
        if (entry.size > longestLinkTarget)
            refuse(ZipRefusal::linkOrSpecial());
        entry.target.clear();
        read(entry, [&](const char* data, qint64 size) { entry.target.append(data, size); });
        if (entry.target.isEmpty() || entry.target.startsWith('/') || entry.target.contains('\0'))
            refuse(ZipRefusal::linkOrSpecial());
    }

    // Each link, followed through the archive's other links as the system
    // would follow it, must end inside its own app's folder. A place is the
    // list of its folders' nodes, none past the last one the archive has.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (entry.kind != Entry::Kind::link)
            continue;
        const qsizetype floor = appFolderDepth(entry.path.split(u'/'));
        std::vector<qsizetype> place;
        for (qsizetype node = tree.parentOf(nodes[i]); node != PathTree::root;
             node = tree.parentOf(node))
            place.push_back(node);
        std::reverse(place.begin(), place.end());
        QStringList rest = QString::fromUtf8(entry.target).split(u'/');
        int hops = 0;
        while (!rest.isEmpty()) {
            const QString step = rest.takeFirst();
            if (step.isEmpty() || step == u'.')
                continue;
            if (step == QStringLiteral("..")) {
                if (static_cast<qsizetype>(place.size()) <= floor)
                    refuse(ZipRefusal::linkOrSpecial());
                place.pop_back();
                continue;
            }
            const qsizetype node = tree.find(place.empty() ? PathTree::root : place.back(), step);
            const qsizetype through = tree.entryAt(node);
            if (through == PathTree::none || m_entries[through].kind != Entry::Kind::link) {
                place.push_back(node);
                continue;
            }
            if (++hops > mostLinkHops)
                refuse(ZipRefusal::linkOrSpecial());
            rest = QString::fromUtf8(m_entries[through].target).split(u'/') + rest;
        }
    }
}

QStringList ZipArchive::candidates() const {
    QStringList result;
    for (const Entry& entry : m_entries) {
        const QStringList components = entry.path.split(u'/');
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

const ZipArchive::Entry* ZipArchive::find(const QString& path) const {
    const auto found = m_byPath.constFind(path);
    return found == m_byPath.cend() ? nullptr : &m_entries[*found];
}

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

void ZipArchive::readInto(const Entry& entry, void (*sink)(void*, const char*, qint64),
                          void* context) const {
    zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(entry.index), 0);
    if (!file)
        refuse(ZipRefusal::unreadable(QString::fromUtf8(zip_strerror(m_archive))));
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
        try {
            sink(context, buffer.data(), got);
        } catch (...) {
            zip_fclose(file);
            throw;
        }
    }
    const int closed = zip_fclose(file);
    if (failure.isEmpty() && closed != 0)
        failure = codeText(closed);
    if (failure.isEmpty() && total != entry.size)
        failure = entry.path + QStringLiteral(" holds less data than its header declares");
    if (!failure.isEmpty())
        refuse(ZipRefusal::unreadable(failure));
}

} // namespace penlow
