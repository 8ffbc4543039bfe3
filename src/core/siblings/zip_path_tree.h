#pragma once

#include <QStringView>

#include <unordered_map>
#include <vector>

namespace penlow {

/// An archive's paths as a tree of their components, so that walking a path
/// costs its own length, never the length of each of its prefixes as well: a
/// deep archive is checked in time linear in its size.
class ZipPathTree {
public:
    static constexpr qsizetype root = 0;
    static constexpr qsizetype none = -1;

    ZipPathTree();

    /// The node of `name` under `parent`, made when missing. `name` must
    /// outlive the tree.
    qsizetype add(qsizetype parent, QStringView name);
    /// The node of `path` (components joined with "/", none of them empty),
    /// made with its missing ancestors; the root for an empty path. Paths
    /// placed one after the other only look up the components they do not
    /// share with the path placed before, so a folder's entries listed
    /// together cost their own lengths. `path` must outlive the tree.
    qsizetype place(QStringView path);
    /// The node of `name` under `parent`; none when there is none, or when
    /// `parent` is none.
    qsizetype find(qsizetype parent, QStringView name) const;
    qsizetype parentOf(qsizetype node) const { return m_nodes[node].parent; }
    /// How many components lead from the root to `node`.
    qsizetype depthOf(qsizetype node) const { return m_nodes[node].depth; }
    qsizetype size() const { return static_cast<qsizetype>(m_nodes.size()); }
    /// The index of the entry at `node`, or none.
    qsizetype entryAt(qsizetype node) const { return node == none ? none : m_nodes[node].entry; }
    void setEntry(qsizetype node, qsizetype entry) { m_nodes[node].entry = entry; }

private:
    struct Node {
        qsizetype parent;
        qsizetype depth;
        qsizetype entry;
    };
    struct Key {
        qsizetype parent;
        QStringView name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Step {
        qsizetype end; // where the component ends in `m_lastPlaced`
        qsizetype node;
    };
    std::vector<Node> m_nodes;
    std::unordered_map<Key, qsizetype, KeyHash> m_children;
    QStringView m_lastPlaced;
    std::vector<Step> m_lastSteps;
};

} // namespace penlow
