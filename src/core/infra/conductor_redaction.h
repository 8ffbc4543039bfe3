#pragma once

#include "infra/conductor_secret.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace penlow {

/// Keeps the credentials of one setup run out of every text it shows. Each
/// non-empty value counts in every form a helper might echo it in: as given,
/// trimmed, and written inside a JSON string (quotes, backslashes and
/// control characters escaped, "/" escaped or not, non-ASCII as \uXXXX or
/// not, in either hex case).
class ConductorRedaction {
public:
    explicit ConductorRedaction(const QMap<ConductorSecret, QString>& secrets);

    /// `text` with every form replaced by "[redacted]", longest first.
    QString apply(QString text) const;
    /// Whether `text` holds any form.
    bool reveals(const QString& text) const;
    /// The forms, longest first.
    const QStringList& entries() const { return m_entries; }

private:
    QStringList m_entries;
};

} // namespace penlow
