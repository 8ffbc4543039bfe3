/*
 * Implements the error types' constructors and the describe helpers, which turn anything thrown
 * into text for the member.
 */
#include "base/error.h"

namespace penlow {

// The UTF-8 copy is made from the stored description, so it depends on declaration order. It keeps
// the bytes that what() points at alive for as long as the error lives.
Error::Error(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8()) {
}

Error::~Error() = default;

PenlowError::PenlowError(QString message)
    : Error(std::move(message)) {
}

TransportError::TransportError(Kind kind, QString description)
    : Error(std::move(description))
    , m_kind(kind) {
}

DecodingError::DecodingError(QString description)
    : Error(std::move(description)) {
}

CancellationError::CancellationError()
    : Error(QStringLiteral("The task was cancelled.")) {
}

QString describe(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->localizedDescription();
    return QString::fromUtf8(error.what());
}

QString describe(const std::exception_ptr& error) {
    // A null pointer skips the rethrow and reaches the empty text. An exception that is not a
    // std::exception is caught by the catch-all and also gives empty text.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describe(caught);
    } catch (...) {
    }
    return {};
}

} // namespace penlow
