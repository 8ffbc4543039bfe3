/*
 * Downloads a sibling's ZIP archive into a folder by streaming it into a hidden temporary file.
 * The file is renamed into place only after a 2xx answer. `fetch` creates the folder and the file,
 * gives `ArchiveFileSink` the file and the byte limit, sends the request, then flushes and
 * renames. `errorText` turns the body of a failed answer into the thrown message.
 */
#include "siblings/archive_download.h"

#include "base/error.h"
#include "server/http_client.h"
#include "siblings/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cstdio>

namespace penlow {

namespace {

// A longer body is replaced by "HTTP <status>". The count is in UTF-16 code units.
constexpr qsizetype longestErrorText = 300;

// Writes a successful answer into the temporary file as it arrives, so an
// archive is never held in memory, and refuses one larger than the limit as
// soon as it says so or grows past it.
class ArchiveFileSink final : public HTTPBodySink {
public:
    // The sink holds only a reference to `file`, which must stay open for as long as the client
    // may feed it.
    ArchiveFileSink(QFile& file, QString folder, qint64 byteLimit)
        : m_file(file)
        , m_folder(std::move(folder))
        , m_byteLimit(byteLimit) {}

    // An announced length above the limit is refused before any byte is written; exactly the limit
    // is allowed.
    void expect(qint64 length) override {
        if (length > m_byteLimit)
            throw PenlowError(ZipRefusal::tooLarge());
    }
    void take(const QByteArray& bytes) override {
        // The total is counted before writing, so the chunk that crosses the limit is never
        // written: with a limit of 100 and 90 already received, a 20-byte chunk makes 110 and
        // throws.
        m_received += bytes.size();
        if (m_received > m_byteLimit)
            throw PenlowError(ZipRefusal::tooLarge());
        if (m_file.write(bytes) != bytes.size())
            throw PenlowError(QStringLiteral("Could not write to ") + m_folder +
                              QStringLiteral(": ") + m_file.errorString() + u'.');
    }

private:
    QFile& m_file;
    const QString m_folder;
    const qint64 m_byteLimit;
    qint64 m_received = 0;
};

} // namespace

QString ArchiveDownload::errorText(int status, const QByteArray& body,
                                   const QByteArray& contentType) {
    const QString fallback = QStringLiteral("HTTP ") + QString::number(status);
    // Stateless: a body cut off inside a character counts as an error rather than waiting for more
    // bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    // HTML is detected either from the content type, case-insensitively, or from a leading '<'
    // after whitespace.
    if (decoder.hasError() || text.isEmpty() || text.size() > longestErrorText ||
        contentType.toLower().contains("html") || text.trimmed().startsWith(u'<'))
        return fallback;
    return text;
}

QCoro::Task<QString> ArchiveDownload::fetch(std::shared_ptr<HTTPSession> session, QUrl url,
                                            QString folder, QString fileName, qint64 byteLimit) {
    if (!QDir().mkpath(folder))
        throw PenlowError(QStringLiteral("Could not create the folder ") + folder + u'.');
    // Creating the file in the target folder keeps the later rename on one file system. The XXXXXX
    // is replaced with a unique suffix. Auto-removal deletes the file when any throw below
    // unwinds.
    QTemporaryFile file(folder + QStringLiteral("/.") + fileName + QStringLiteral(".XXXXXX"));
    if (!file.open())
        throw PenlowError(QStringLiteral("Could not write to ") + folder + QStringLiteral(": ") +
                          file.errorString() + u'.');

    HTTPRequest request;
    request.url = url;
    request.bodySink = std::make_shared<ArchiveFileSink>(file, folder, byteLimit);
    request.followsSafeRedirects = true;
    // Without the whole-exchange limit, a large archive may take as long as it needs.
    request.limitsWholeExchange = false;
    const HTTPClient client(std::move(session));
    const HTTPResponse response = co_await client.send(std::move(request));
    if (response.status < 200 || response.status > 299)
        throw PenlowError(
            errorText(response.status, response.body, response.header("Content-Type")));

    const QString target = folder + u'/' + fileName;
    // Flushing first makes sure every buffered byte is in the file before it gets its final name.
    // On POSIX, rename replaces an existing target in one step.
    if (!file.flush() || std::rename(QFile::encodeName(file.fileName()).constData(),
                                     QFile::encodeName(target).constData()) != 0)
        throw PenlowError(QStringLiteral("Could not write ") + target + u'.');
    // Once renamed, the file must survive `file` going out of scope.
    file.setAutoRemove(false);
    co_return target;
}

} // namespace penlow
