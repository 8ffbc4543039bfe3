// Checks deep archives of about 1 MB the way an install does, before anything
// is unpacked, and in the same run only opens them with libzip (reading and
// checking the central directory, the least any check must do); prints the
// median milliseconds of each, their ratio, and whether the refusal stays
// under 50 ms.
//
//   penlow_bench_archive [rounds=21]
//
// "past a path": entries 16,000 folders deep, each name longer than any path
// the system opens. "at the limit": entries 2,040 folders deep, each name as
// long as a path may be; the last lies under a file, so every entry is
// walked before the archive is refused.

#include "base/error.h"
#include "siblings/zip_archive.h"
#include "zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using penlow::test::ZipItem;

namespace {

constexpr qint64 archiveBytes = 1 << 20;
constexpr double refusalGoalMs = 50;

QByteArray deepArchive(int depth) {
    QByteArray folders;
    for (int i = 0; i < depth; ++i)
        folders += "d/";
    std::vector<ZipItem> items{ZipItem::file(folders + "f0", "x")};
    qint64 size = folders.size();
    for (int k = 1; size < archiveBytes; ++k) {
        items.push_back(ZipItem::file(folders + "f" + QByteArray::number(k), "x"));
        size += folders.size() * 2;
    }
    // Written under a file: refused only once it is reached.
    items.push_back(ZipItem::file(folders + "f0/x", "x"));
    return penlow::test::buildZip(items);
}

template <typename Work> double medianMs(int rounds, Work work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool measure(const char* name, const QString& path, qint64 bytes, int rounds) {
    QString refusal;
    const double check = medianMs(rounds, [&] {
        try {
            penlow::ZipArchive archive(path, penlow::ZipLimits{});
            refusal = QStringLiteral("(accepted)");
        } catch (const penlow::Error& error) {
            refusal = error.localizedDescription();
        }
    });
    const double open = medianMs(rounds, [&] {
        int code = 0;
        zip* archive =
            zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (archive)
            zip_discard(archive);
    });
    const bool met = check < refusalGoalMs;
    std::printf("%-13s %7.0f KB  refused in %8.2f ms  libzip open %8.2f ms  ratio %6.2f  "
                "under %.0f ms: %s\n  %s\n",
                name, double(bytes) / 1024, check, open, check / open, refusalGoalMs,
                met ? "yes" : "NO", refusal.left(160).toUtf8().constData());
    return met;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    QTemporaryDir folder;
    bool met = true;
    for (const auto& [name, depth] : {std::pair{"past a path", 16000}, {"at the limit", 2040}}) {
        const QByteArray bytes = deepArchive(depth);
        const QString path = folder.path() + QStringLiteral("/deep.zip");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) < 0) {
            std::perror("deep.zip");
            return 1;
        }
        file.close();
        met = measure(name, path, bytes.size(), rounds) && met;
    }
    return met ? 0 : 1;
}
