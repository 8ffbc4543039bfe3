#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace penlow {

class Error;

/// Marker that the secret-store layer puts in the text of a refused
/// secret-store operation; such a failure gets the "unlock your keyring" line.
inline constexpr char secretStoreRefusedMarker[] = "Secret store refused";

/// The two texts every failure is shown as: one sentence for the member, and
/// one technical line for the details and the errors log.
class ErrorPresentation {
public:
    ErrorPresentation(QString humanLine, QString detailLine);
    /// Classifies any error; `path`, when given, ends the details line (an
    /// HTTPFailure's details line already names its own path).
    explicit ErrorPresentation(const std::exception& error,
                               const std::optional<QString>& path = std::nullopt);
    /// The presentation of whatever was thrown (a caught `std::exception_ptr`).
    static ErrorPresentation of(const std::exception_ptr& error,
                                const std::optional<QString>& path = std::nullopt);

    const QString& humanLine() const { return m_humanLine; }
    const QString& detailLine() const { return m_detailLine; }

    /// Writes the details line to the errors log.
    void log() const;

    /// A failed sign-in: for a plain error, the details also carry the last
    /// answer the sign-in's HTTP client recorded (`diagnostic`).
    static ErrorPresentation signInFailure(const std::exception& error,
                                           const std::optional<ErrorPresentation>& diagnostic);

    /// Whether a text may be shown to the member: a plain sentence with no
    /// address, markup, status code, token or line break.
    static bool isHumanText(const QString& text);
    /// The text up to its first full stop, exclamation or question mark that
    /// is followed by white space or the end; the whole trimmed text otherwise.
    static QString firstSentence(const QString& text);

    static const QString genericLine;

    friend bool operator==(const ErrorPresentation& a, const ErrorPresentation& b) {
        return a.m_humanLine == b.m_humanLine && a.m_detailLine == b.m_detailLine;
    }

private:
    QString m_humanLine;
    QString m_detailLine;
};

} // namespace penlow
