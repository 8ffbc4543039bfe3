#include "siblings/zip_link_check.h"

#include "base/error.h"

#include <algorithm>
#include <limits>

namespace penlow {

namespace {

// How many leading components of `path` make the folder of the app it
// belongs to: up to its first ".app" ancestor; none (the archive's own
// folder) outside any app.
qsizetype appFolderDepth(QStringView path) {
    qsizetype depth = 0;
    bool underApp = false;
    for (const QStringView component : path.tokenize(u'/')) {
        if (underApp)
            return depth;
        if (depth == 0 && component == QStringLiteral("__MACOSX"))
            return 0;
        underApp = component.endsWith(QStringLiteral(".app"));
        ++depth;
    }
    return 0;
}

class LinkResolver {
public:
    LinkResolver(const std::vector<ZipArchive::Entry>& entries, const ZipPathTree& tree,
                 const std::vector<qsizetype>& nodes)
        : m_entries(entries)
        , m_tree(tree)
        , m_nodes(nodes)
        , m_resolutions(entries.size()) {}

    void checkAll() {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].kind == ZipArchive::Entry::Kind::link)
                resolve(i, 1);
        }
    }

private:
    // A place the walk reached: a node of the tree, and below it as many
    // components as the archive does not have.
    struct Place {
        qsizetype node = ZipPathTree::root;
        qsizetype beyond = 0;
    };
    struct Resolution {
        enum class State { unresolved, resolving, resolved };
        State state = State::unresolved;
        /// Where the link leads.
        Place place;
        /// The links followed to get there, itself included.
        int links = 0;
        /// The fewest components a place had when the walk left it by "..".
        qsizetype lowest = std::numeric_limits<qsizetype>::max();
    };

    [[noreturn]] static void refuse() { throw PenlowError(ZipRefusal::linkOrSpecial()); }
    [[noreturn]] static void refuseAsTooMany() { throw PenlowError(ZipRefusal::tooManyLinks()); }

    qsizetype depthOf(const Place& place) const {
        return m_tree.depthOf(place.node) + place.beyond;
    }

    // What the link at `index` leads to. `nesting` counts the links being
    // resolved, this one included: more than the system follows, or this
    // link among them already, and the archive is refused.
    const Resolution& resolve(std::size_t index, int nesting) {
        Resolution& resolution = m_resolutions[index];
        if (resolution.state == Resolution::State::resolved)
            return resolution;
        // A link met again while it is resolved leads nowhere: a loop.
        if (resolution.state == Resolution::State::resolving)
            refuse();
        if (nesting > ZipRefusal::mostLinksFollowed)
            refuseAsTooMany();
        resolution.state = Resolution::State::resolving;

        const ZipArchive::Entry& link = m_entries[index];
        Place place{m_tree.parentOf(m_nodes[index]), 0};
        int links = 1;
        qsizetype lowest = std::numeric_limits<qsizetype>::max();
        const QString target = QString::fromUtf8(link.target);
        for (const QStringView step : QStringView(target).tokenize(u'/', Qt::SkipEmptyParts)) {
            if (step == u'.')
                continue;
            if (step == QStringLiteral("..")) {
                const qsizetype depth = depthOf(place);
                if (depth == 0)
                    refuse();
                lowest = std::min(lowest, depth);
                if (place.beyond > 0)
                    --place.beyond;
                else
                    place.node = m_tree.parentOf(place.node);
                continue;
            }
            const qsizetype node =
                place.beyond > 0 ? ZipPathTree::none : m_tree.find(place.node, step);
            const qsizetype through = m_tree.entryAt(node);
            if (through != ZipPathTree::none &&
                m_entries[through].kind == ZipArchive::Entry::Kind::link) {
                const Resolution& next = resolve(static_cast<std::size_t>(through), nesting + 1);
                links += next.links;
                if (links > ZipRefusal::mostLinksFollowed)
                    refuseAsTooMany();
                lowest = std::min(lowest, next.lowest);
                place = next.place;
            } else if (node == ZipPathTree::none) {
                ++place.beyond;
            } else {
                place.node = node;
            }
        }
        // Leaving the app's folder on the way, even to come back, is leaving it.
        if (lowest <= appFolderDepth(link.path))
            refuse();
        resolution = {Resolution::State::resolved, place, links, lowest};
        return resolution;
    }

    const std::vector<ZipArchive::Entry>& m_entries;
    const ZipPathTree& m_tree;
    const std::vector<qsizetype>& m_nodes;
    std::vector<Resolution> m_resolutions;
};

} // namespace

void checkLinks(const std::vector<ZipArchive::Entry>& entries, const ZipPathTree& tree,
                const std::vector<qsizetype>& nodes) {
    LinkResolver(entries, tree, nodes).checkAll();
}

} // namespace penlow
