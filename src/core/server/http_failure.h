#pragma once

#include "base/error.h"

#include <exception>
#include <optional>

namespace penlow {

/// A non-2xx answer of a server, with the server's own words parsed from its
/// JSON error body and the member's sentence chosen from them.
class HTTPFailure : public Error {
public:
    /// Parses `detail` (the answer body as text) for the server's code,
    /// message and agent hint, when it is at most `parsedDetailLimit` long;
    /// a longer one is not read. Never fails.
    HTTPFailure(int status, QString detail, QString path);

    /// The longest error body read for the server's words: an error answer
    /// is a sentence or two.
    static constexpr qsizetype parsedDetailLimit = 64 * 1024;

    static const QString sessionIdleLine;
    static const QString signInLine;
    static const QString serverUnavailableLine;
    static const QString fallbackLine;

    int status() const { return m_status; }
    /// The answer body as UTF-8 text, or "Unreadable response".
    const QString& detail() const { return m_detail; }
    /// The server's error code (`code` in the server's words; `Error::code()`
    /// is the numeric status).
    const std::optional<QString>& serverCode() const { return m_code; }
    /// The server's message, or the whole body when it was not JSON.
    const std::optional<QString>& serverMessage() const { return m_serverMessage; }
    /// The server's hint for automated clients.
    const std::optional<QString>& agentHint() const { return m_agentHint; }
    /// The request's URL path, or "unknown path".
    const QString& path() const { return m_path; }

    /// The member's sentence; also the error's localized description.
    const QString& humanLine() const { return localizedDescription(); }
    /// Status, code, message (or body, capped and with tokens masked), path
    /// and agent hint, joined by " · ".
    QString detailLine() const;
    /// 408, 429 and every 5xx: worth another attempt.
    bool retryable() const;
    /// 401 and 403: the member must sign in again.
    bool needsSignIn() const { return m_status == 401 || m_status == 403; }

    QString typeName() const override { return QStringLiteral("penlow.HTTPFailure"); }
    long long code() const override { return m_status; }

    /// The thrown failure when it is a 401 or 403 from a server that signs the
    /// member in: only then must the member sign in again.
    static std::optional<HTTPFailure> signInRefusal(const std::exception_ptr& error);

    /// The answer says the member is signed in but is not the host of the call.
    bool isHostRefusal() const;

private:
    struct Parsed {
        std::optional<QString> code;
        std::optional<QString> serverMessage;
        std::optional<QString> agentHint;
    };
    static Parsed parse(const QString& detail);
    static QString chooseHumanLine(int status, const Parsed& parsed);
    HTTPFailure(int status, QString detail, QString path, Parsed parsed);

    int m_status;
    QString m_detail;
    std::optional<QString> m_code;
    std::optional<QString> m_serverMessage;
    std::optional<QString> m_agentHint;
    QString m_path;
};

} // namespace penlow
