#pragma once

#include "fake_helper.h"

#include <QString>
#include <QStringList>

namespace penlow::test {

/// What ai-subs prints (and what the application saves as its last reading):
/// one Claude seat "a" with one window (or, unusable, only an error), the
/// given status and alert lines.
inline QByteArray readingJSON(const QString& fetchedAt,
                              const QString& status = QStringLiteral("ok"),
                              const QStringList& alerts = {}, bool usable = true) {
    QStringList quoted;
    for (const QString& line : alerts)
        quoted.append(u'"' + line + u'"');
    const QString windows =
        usable ? QStringLiteral(R"([{"kind":"session","label":"5h","used_pct":40}])")
               : QStringLiteral("[]");
    const QString error =
        usable ? QString() : QStringLiteral(R"(,"error":{"code":"x","message":"unreadable"})");
    return QStringLiteral(R"({"fetched_at":"%1","seats":[{"id":"claude:a","provider":"claude",)"
                          R"("provider_label":"Claude","account":"a","live":true,"windows":%2,)"
                          R"("advice":{"verb":"ok","reason":""},"note":"","status":"%3"%4}],)"
                          R"("alerts":[%5],"next":{},"timeline":[]})")
        .arg(fetchedAt, windows, status, error, quoted.join(u','))
        .toUtf8();
}

/// A FakeHelper behaviour that prints `stdout`, once `gate` exists when given.
inline FakeHelperBehaviour printing(QByteArray stdout, QString gate = {}) {
    FakeHelperBehaviour behaviour;
    behaviour.stdout = std::move(stdout);
    behaviour.waitFor = std::move(gate);
    return behaviour;
}

} // namespace penlow::test
