/*
 * Turns any caught failure into one sentence for the member and one technical details line. The
 * exception constructor checks types in order: HTTPFailure and StorageFailure supply their own
 * lines. Any other error gets its human line from humanLineFor, which tests known types and then
 * known message texts. Its own first sentence is shown only for a PenlowError that isHumanText
 * accepts; otherwise it falls back to genericLine. of() adapts a std::exception_ptr, and
 * signInFailure appends the HTTP client's last recorded answer to plain errors.
 */
#include "server/error_presentation.h"

#include "base/audio_capture_error.h"
#include "base/error.h"
#include "base/log.h"
#include "base/secret_mask.h"
#include "server/http_failure.h"
#include "server/storage_failure.h"

#include <QRegularExpression>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace penlow {

const QString ErrorPresentation::genericLine =
    QStringLiteral("Something went wrong. Try again; details are below.");

namespace {

const QString separator = QStringLiteral(" · ");

QString demangledName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence free as the deleter. On failure the status
    // is non-zero and the raw mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

// Type checks run before text matches, and the PenlowError sentence comes last, so a PenlowError
// whose text mentions "FFmpeg" gets the audio line rather than its own sentence.
QString humanLineFor(const std::exception& error, const QString& text) {
    if (dynamic_cast<const TransportError*>(&error))
        return HTTPFailure::serverUnavailableLine;
    if (const auto* audio = dynamic_cast<const AudioCaptureError*>(&error)) {
        if (audio->kind() == AudioCaptureError::Kind::systemAudioStartFailed)
            return QStringLiteral("System audio could not start — open your sound settings, check "
                                  "that an output device is selected and the audio server is "
                                  "running, then quit and reopen the app.");
        // Any other kind of audio capture error shows its own text as it is.
        return text;
    }
    if (dynamic_cast<const DecodingError*>(&error))
        return QStringLiteral("The server sent an unexpected response. Try again; details are "
                              "below.");
    if (text.contains(QLatin1String(secretStoreRefusedMarker)))
        return QStringLiteral("Your saved sign-in could not be opened — unlock your login "
                              "keyring, allow Corvane Penlow access, and sign in again.");
    if (text.contains(QLatin1String("cses_")) || text.startsWith(QLatin1String("Sign-in refused:")))
        return QStringLiteral("Sign-in could not finish. Choose Sign in to try again.");
    // These substring tests are case-sensitive, so "ffmpeg" in lower case does not match.
    if (text.contains(QLatin1String("audio server")) || text.contains(QLatin1String("FFmpeg")) ||
        text.contains(QLatin1String("AAC")) || text.contains(QLatin1String("PCM")))
        return QStringLiteral("Audio could not be recorded — check your audio device and "
                              "permissions, then start a new call.");
    if (text.startsWith(QLatin1String("The server response is missing")))
        return QStringLiteral("The server sent an incomplete response. Try again; details are "
                              "below.");
    if (text.startsWith(QLatin1String("The upload URL")) ||
        text.startsWith(QLatin1String("The storage service did not request")))
        return HTTPFailure::serverUnavailableLine;
    if (text.startsWith(QLatin1String("The sign-in response has an unexpected verification URL")))
        return QStringLiteral("The sign-in page could not be opened. Choose Sign in to try again.");
    // Only a PenlowError's own text can reach the screen, and then only its first sentence.
    if (dynamic_cast<const PenlowError*>(&error) && ErrorPresentation::isHumanText(text))
        return ErrorPresentation::firstSentence(text);
    return ErrorPresentation::genericLine;
}

} // namespace

ErrorPresentation::ErrorPresentation(QString humanLine, QString detailLine)
    : m_humanLine(std::move(humanLine))
    , m_detailLine(std::move(detailLine)) {
}

ErrorPresentation::ErrorPresentation(const std::exception& error,
                                     const std::optional<QString>& path) {
    // The `path` argument is not appended on this branch.
    if (const auto* failure = dynamic_cast<const HTTPFailure*>(&error)) {
        m_humanLine = failure->humanLine();
        m_detailLine = failure->detailLine();
        return;
    }
    // Storage trouble heals by itself; its details never carry the body or
    // the query, where presigned signatures travel.
    if (const auto* storage = dynamic_cast<const StorageFailure*>(&error)) {
        m_humanLine = HTTPFailure::serverUnavailableLine;
        m_detailLine = storage->detailLine();
        return;
    }
    // `ours` is null for standard-library and other foreign exceptions. Their details then show
    // the demangled type and code 0, for example "std::runtime_error · 0 · disk full".
    const auto* ours = dynamic_cast<const Error*>(&error);
    const QString text = describe(error);
    m_humanLine = humanLineFor(error, text);
    // A PenlowError's details are its masked text alone, with no type name or code.
    if (dynamic_cast<const PenlowError*>(&error))
        m_detailLine = secret_mask::maskSecrets(text);
    else
        m_detailLine = (ours ? ours->typeName() : demangledName(typeid(error))) + separator +
                       QString::number(ours ? ours->code() : 0) + separator +
                       secret_mask::maskSecrets(text);
    if (path)
        m_detailLine += separator + *path;
}

ErrorPresentation ErrorPresentation::of(const std::exception_ptr& error,
                                        const std::optional<QString>& path) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return ErrorPresentation(caught, path);
    } catch (...) {
        // A thrown value that is not a std::exception carries no text, so the details say only
        // "unknown exception", plus the path when given.
        QString detail = QStringLiteral("unknown exception");
        if (path)
            detail += separator + *path;
        return ErrorPresentation(genericLine, detail);
    }
}

void ErrorPresentation::log() const {
    qCCritical(penlowErrorLog).noquote() << m_detailLine;
}

ErrorPresentation
ErrorPresentation::signInFailure(const std::exception& error,
                                 const std::optional<ErrorPresentation>& diagnostic) {
    ErrorPresentation base(error);
    // HTTP and transport failures already describe the answer, and with no diagnostic there is
    // nothing to add, so these keep the plain presentation.
    if (!diagnostic || dynamic_cast<const HTTPFailure*>(&error) ||
        dynamic_cast<const TransportError*>(&error))
        return base;
    const QString text = describe(error);
    // This text already carries the server's refusal.
    if (text.startsWith(QLatin1String("Sign-in refused:")))
        return base;
    // The details line gains a line break, for example "<details>\nLast response: <last answer's
    // details>".
    return ErrorPresentation(base.humanLine(), base.detailLine() +
                                                   QStringLiteral("\nLast response: ") +
                                                   diagnostic->detailLine());
}

bool ErrorPresentation::isHumanText(const QString& text) {
    if (text.trimmed().isEmpty())
        return false;
    // A message that echoes a token or a presigned signature stays off the screen.
    if (secret_mask::maskSecrets(text) != text)
        return false;
    // Markers are matched on the lower-cased text, so "HTTP" and "Token" are caught as well.
    const QString lower = text.toLower();
    // "cses_" keeps a server message that echoes a session token off the screen.
    static const char* const markers[] = {"{",   "}",    "[",  "]",  "http", "token", "api key",
                                          "://", "www.", "\n", "\r", "<",    ">",     "cses_"};
    for (const char* marker : markers) {
        if (lower.contains(QLatin1String(marker)))
            return false;
    }
    constexpr auto options =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression address(
        QStringLiteral("\\b[\\w-]+(?:\\.[\\w-]+)+/\\S*|\\b[\\w-]+\\.(?:com|ai|org|net|dev|io)\\b"),
        options);
    static const QRegularExpression statusCode(
        QStringLiteral("\\b(?:status|error|code)\\s*:?\\s*[1-5]\\d\\d\\b"), options);
    // The first pattern catches host-and-path forms and bare names with common endings; the second
    // catches forms such as "status 404" or "Error: 503". Either match keeps the text off the
    // screen.
    return !address.match(text).hasMatch() && !statusCode.match(text).hasMatch();
}

QString ErrorPresentation::firstSentence(const QString& text) {
    const QString trimmed = text.trimmed();
    // Requiring white space or the end after the mark keeps "v1.2" or "file.txt" from ending the
    // sentence early. For "Upload failed. Retry later.", the match starts at the first full stop
    // and left(start + 1) keeps "Upload failed.".
    static const QRegularExpression end(QStringLiteral("[.!?](?:\\s|$)"));
    const auto match = end.match(trimmed);
    if (!match.hasMatch())
        return trimmed;
    return trimmed.left(match.capturedStart() + 1);
}

} // namespace penlow
