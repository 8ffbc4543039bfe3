#pragma once

#include "base/error.h"
#include "server/http_client.h"
#include "siblings/app_registry.h"
#include "siblings/zip_app_installer.h"
#include "support/coroutine_runner.h"
#include "zip_builder.h"

#include <fake_services/fake_server.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

/// Readable QStrings in the test failures of this suite.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace penlow::test {

/// The radio player's bundle identifier, as the registry has it.
inline constexpr char velloranID[] = "com.corvane.velloran";

inline std::vector<ZipItem> operator+(std::vector<ZipItem> a, const std::vector<ZipItem>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// A home folder of its own, a loopback server to download from, and an
/// installer that puts everything into that home.
class InstallerTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    QString home = temporary.path() + QStringLiteral("/home");
    /// The machine's shared data folder (XDG_DATA_DIRS).
    QString sharedData = temporary.path() + QStringLiteral("/usr/share");
    ZipAppInstaller::Places places{
        home + QStringLiteral("/Downloads"), home + QStringLiteral("/.local/share"), {sharedData}};
    QString apps = places.dataHome + QStringLiteral("/Corvane/Applications");
    fake::FakeServer server;
    std::shared_ptr<HTTPSession> session = std::make_shared<HTTPSession>();
    /// The radio player as the registry has it, downloaded from the server.
    CorvaneApp velloran = withDownload(AppRegistry::apps()[1], "/meet/download/TheVelloran.zip");

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(home)); }

    QUrl at(const std::string& path) const {
        return QUrl(QString::fromStdString(server.origin() + path));
    }
    CorvaneApp withDownload(CorvaneApp app, const std::string& path) const {
        app.getURL = at(path);
        return app;
    }
    void serve(const std::string& path, const QByteArray& archive) {
        server.route("GET", path, [archive](const fake::RecordedRequest&, const auto&) {
            return fake::FakeResponse::text(200, archive.toStdString(), "application/zip");
        });
    }
    ZipAppInstaller::Installation install(const CorvaneApp& app, ZipLimits limits = {}) {
        return run(ZipAppInstaller(session, places, limits).install(app, *app.getURL));
    }
    /// The message `install` fails with; empty when it succeeds.
    QString failureOf(const CorvaneApp& app, ZipLimits limits = {}) {
        try {
            install(app, limits);
        } catch (const Error& error) {
            return error.localizedDescription();
        }
        return {};
    }

    /// Every file and link below the home folder (folders left out), relative.
    QStringList filesInHome() const {
        QStringList files;
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (!info.isDir() || info.isSymLink())
                files << QDir(home).relativeFilePath(info.filePath());
        }
        files.sort();
        return files;
    }
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

} // namespace penlow::test
