#include "siblings/zip_path_tree.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

using penlow::ZipPathTree;

namespace {

// Components that are prefixes of one another, so that two paths may share
// characters without sharing a component.
const QStringList componentNames{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("a.app"),
                                 QStringLiteral("b"), QStringLiteral("Contents")};

// Each prefix of `path`, shortest first.
QStringList prefixesOf(const QString& path) {
    QStringList prefixes;
    for (qsizetype at = path.indexOf(u'/'); at >= 0; at = path.indexOf(u'/', at + 1))
        prefixes.append(path.first(at));
    prefixes.append(path);
    return prefixes;
}

// An archive's paths in one of the orders archives come in: files with
// their folders listed before, after, twice or not at all; siblings
// interleaved; deep and shallow mixed.
std::vector<QString> randomListing(std::mt19937& random) {
    std::uniform_int_distribution<int> count(1, 12);
    std::uniform_int_distribution<int> depth(1, 7);
    std::uniform_int_distribution<qsizetype> name(0, componentNames.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<QString> files;
    for (int i = count(random); i > 0; --i) {
        QStringList components;
        for (int d = depth(random); d > 0; --d)
            components.append(componentNames[name(random)]);
        files.push_back(components.join(u'/'));
    }
    std::vector<QString> listing;
    const int folderShare = percent(random);
    for (const QString& file : files) {
        for (const QString& prefix : prefixesOf(file)) {
            if (prefix == file || percent(random) < folderShare)
                listing.push_back(prefix);
            if (percent(random) < 5)
                listing.push_back(prefix);
        }
    }
    switch (percent(random) % 4) {
    case 0: // as zip tools write them: a folder before what it holds
        std::sort(listing.begin(), listing.end());
        break;
    case 1: // a folder after what it holds: ordered as if each path ended
            // in a character above all others
        std::sort(listing.begin(), listing.end(), [](const QString& a, const QString& b) {
            return a + u'/' + QChar(0xffff) < b + u'/' + QChar(0xffff);
        });
        break;
    case 2: // sorted, then neighbours swapped here and there
        std::sort(listing.begin(), listing.end());
        for (std::size_t i = 1; i < listing.size(); ++i) {
            if (percent(random) < 30)
                std::swap(listing[i - 1], listing[i]);
        }
        break;
    default:
        std::shuffle(listing.begin(), listing.end(), random);
    }
    return listing;
}

} // namespace

TEST(ZipPathTree, PlacesEveryPathAtItsOwnNodeWhateverTheOrder) {
    for (unsigned seed = 1; seed <= 4000; ++seed) {
        std::mt19937 random(seed);
        const std::vector<QString> listing = randomListing(random);
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << ": "
                     << QStringList(listing.begin(), listing.end()).join(u' ').toStdString());
        // The model: a node for each distinct prefix, numbered in the order
        // a path-by-path lookup first meets it.
        std::map<QString, qsizetype> model;
        ZipPathTree tree;
        for (const QString& path : listing) {
            for (const QString& prefix : prefixesOf(path))
                model.try_emplace(prefix, static_cast<qsizetype>(model.size()) + 1);
            ASSERT_EQ(tree.place(path), model.at(path)) << path.toStdString();
        }
        ASSERT_EQ(tree.size(), static_cast<qsizetype>(model.size()) + 1);
        for (const auto& [path, node] : model) {
            const qsizetype slash = path.lastIndexOf(u'/');
            const qsizetype parent = slash < 0 ? ZipPathTree::root : model.at(path.first(slash));
            ASSERT_EQ(tree.parentOf(node), parent) << path.toStdString();
            ASSERT_EQ(tree.find(parent, QStringView(path).sliced(slash + 1)), node);
            ASSERT_EQ(tree.depthOf(node), path.count(u'/') + 1);
        }
    }
}

TEST(ZipPathTree, AFolderListedAfterItsFileIsTheFilesParent) {
    const std::vector<QString> listing{
        QStringLiteral("A.app/Contents/R/x"), QStringLiteral("A.app/Contents/R"),
        QStringLiteral("A.app/Contents/R/S/x"), QStringLiteral("A.app/Contents/R/S"),
        QStringLiteral("A.app")};
    ZipPathTree tree;
    std::vector<qsizetype> nodes;
    for (const QString& path : listing)
        nodes.push_back(tree.place(path));
    EXPECT_EQ(tree.parentOf(nodes[0]), nodes[1]);
    EXPECT_EQ(tree.parentOf(nodes[2]), nodes[3]);
    EXPECT_EQ(tree.parentOf(nodes[3]), nodes[1]);
    EXPECT_EQ(tree.depthOf(nodes[3]), 4);
    EXPECT_EQ(tree.parentOf(tree.parentOf(nodes[1])), nodes[4]);
    EXPECT_EQ(tree.size(), 7); // the root and six components
}
