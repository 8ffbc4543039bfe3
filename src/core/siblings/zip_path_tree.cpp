#include "siblings/zip_path_tree.h"

#include <QHashFunctions>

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
