#pragma once

#include "base/error.h"
#include "fake_services/fake_notify_service.h"
#include "notify/notify_api.h"
#include "platform/defaults.h"
#include "server/http_client.h"
#include "support/thrown_message.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

/// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace penlow::test {

/// The member's session token as the application hands it out: asked once
/// per request, empty when nobody is signed in.
struct TokenSource {
    QString token = QStringLiteral("cses_notify-member");
    int asked = 0;

    NotifyAPI::TokenProvider provider() {
        return [this]() -> QCoro::Task<QString> {
            return answer(this);
        };
    }

private:
    static QCoro::Task<QString> answer(TokenSource* source) {
        ++source->asked;
        // A string of its own, as the keychain decodes one from the stored
        // item (a copy of a literal would share static data that no release
        // frees; QCoro 0.8 would also move from an lvalue).
        co_return QString::fromUtf8(source->token.toUtf8());
    }
};

/// The fake notification service over loopback and settings in a temporary
/// folder, with clients built on both.
struct NotifyFixture {
    NotifyFixture()
        : defaults(std::make_unique<Defaults>(dir.filePath(QStringLiteral("settings.json")))) {}

    QString baseURL() const { return QString::fromStdString(notify.baseURL()); }

    /// A client on the fake service (or on `base`), with the fixture's token.
    std::shared_ptr<NotifyAPI> api(std::optional<QString> base = std::nullopt) {
        return std::make_shared<NotifyAPI>(QUrl(base.value_or(baseURL())), tokens.provider(), http,
                                           *defaults);
    }

    /// The settings as a new run of the application reads them.
    void restartDefaults() {
        defaults.reset();
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("settings.json")));
    }

    fake::FakeServer server;
    fake::FakeNotifyService notify{server};
    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults;
    HTTPClient http;
    TokenSource tokens;
};

} // namespace penlow::test
