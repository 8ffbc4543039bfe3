#pragma once

#include "fake_services/fake_meet_service.h"
#include "server/http_client.h"
#include "server/meet_api.h"

#include <QString>

namespace penlow::test {

/// A meet API client talking to the stateful fake meetings service over loopback.
struct MeetFixture {
    explicit MeetFixture(std::string basePath = "/meet")
        : meet(server, std::move(basePath)) {}

    MeetAPI api(QString token, const std::string& base = {}) const {
        const QString address = QString::fromStdString(base.empty() ? meet.baseURL() : base);
        return MeetAPI(
            QUrl(address), [token]() -> QCoro::Task<QString> { co_return token; }, http);
    }
    MeetAPI api() const { return api(QString::fromStdString(meet.token())); }

    /// The raw path of `suffix` under the meetings collection.
    std::string at(const std::string& suffix) const { return meet.root() + suffix; }

    fake::FakeServer server;
    fake::FakeMeetService meet;
    HTTPClient http;
};

} // namespace penlow::test
