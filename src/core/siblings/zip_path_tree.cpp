#include "siblings/zip_path_tree.h"

#include <QHashFunctions>

#include <algorithm>

namespace penlow {

ZipPathTree::ZipPathTree() {
    m_nodes.push_back({none, 0, none});
}

qsizetype ZipPathTree::add(qsizetype parent, QStringView name) {
    const auto [at, made] = m_children.try_emplace(Key{parent, name}, size());
    if (made)
        m_nodes.push_back({parent, m_nodes[parent].depth + 1, none});
    return at->second;
}

qsizetype ZipPathTree::place(QStringView path) {
    const qsizetype same =
        std::mismatch(path.begin(), path.end(), m_lastPlaced.begin(), m_lastPlaced.end()).first -
        path.begin();
    // A step of the last path is shared when its component ends at the same
    // place in this one: at a "/" or at the end, which is where a folder
    // listed after what it holds ends.
    std::size_t kept = 0;
    while (kept < m_lastSteps.size() && m_lastSteps[kept].end <= same &&
           (m_lastSteps[kept].end == path.size() || path[m_lastSteps[kept].end] == u'/'))
        ++kept;
    m_lastSteps.resize(kept);
    m_lastPlaced = path;
    qsizetype node = kept == 0 ? root : m_lastSteps.back().node;
    const qsizetype start = kept == 0 ? 0 : m_lastSteps.back().end + 1;
    if (start >= path.size())
        return node;
    for (const QStringView component : path.sliced(start).tokenize(u'/')) {
        node = add(node, component);
        m_lastSteps.push_back({component.cend() - path.cbegin(), node});
    }
    return node;
}

qsizetype ZipPathTree::find(qsizetype parent, QStringView name) const {
    if (parent == none)
        return none;
    const auto at = m_children.find(Key{parent, name});
    return at == m_children.end() ? none : at->second;
}

std::size_t ZipPathTree::KeyHash::operator()(const Key& key) const {
    return qHash(key.name, static_cast<std::size_t>(key.parent));
}

} // namespace penlow
