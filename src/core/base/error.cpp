#include "base/error.h"

namespace penlow {

Error::Error(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8()) {}

Error::~Error() = default;

PenlowError::PenlowError(QString message)
    : Error(std::move(message)) {}

TransportError::TransportError(Kind kind, QString description)
    : Error(std::move(description))
    , m_kind(kind) {}

DecodingError::DecodingError(QString description)
    : Error(std::move(description)) {}

CancellationError::CancellationError()
    : Error(QStringLiteral("The task was cancelled.")) {}

} // namespace penlow
