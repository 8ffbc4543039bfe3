#pragma once

#include "subscriptions/ai_subs_snapshot.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace penlow::test {

/// The locale and time zone the suite's texts are written for.
inline const QLocale english(QStringLiteral("en_GB"));
inline const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
/// A Sunday, 12:00 UTC (13:00 in Berlin).
inline const QDateTime sundayNoon =
    QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

/// The bytes of a file under the suite's fixtures folder.
inline QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(PENLOW_SUBS_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

/// The smallest valid seat object, with `extra` members appended.
inline QString seatJSON(const QString& extra = {}) {
    return QStringLiteral(R"({"id":"claude:a","provider":"claude","provider_label":"Claude",)"
                          R"("account":"a","live":true,"windows":[],)"
                          R"("advice":{"verb":"ok","reason":""},"note":"")") +
           extra + u'}';
}

/// A snapshot document holding `seats` (a JSON array's inside) and `extra`
/// top-level members.
inline QByteArray documentJSON(const QString& seats, const QString& extra = {}) {
    return (QStringLiteral(R"({"fetched_at":"2026-03-01T12:00:00Z","seats":[)") + seats +
            QStringLiteral(R"(],"alerts":[],"next":{},"timeline":[])") + extra + u'}')
        .toUtf8();
}

/// A seat built in code with the members the rules read most.
inline AISubsSnapshot::Seat makeSeat(QString id, AISubsProvider provider, QString account,
                                     std::vector<AISubsSnapshot::Window> windows = {}) {
    AISubsSnapshot::Seat seat;
    seat.id = std::move(id);
    seat.provider = provider;
    seat.providerLabel = rawValue(provider).left(1).toUpper() + rawValue(provider).mid(1);
    seat.account = std::move(account);
    seat.windows = std::move(windows);
    seat.advice = {AISubsAdviceVerb::ok, QString(), std::nullopt};
    return seat;
}

inline AISubsSnapshot::Window usedWindow(QString label, std::int64_t used,
                                         AISubsWindowKind kind = AISubsWindowKind::session) {
    AISubsSnapshot::Window window;
    window.kind = kind;
    window.label = std::move(label);
    window.usedPct = used;
    return window;
}

} // namespace penlow::test
