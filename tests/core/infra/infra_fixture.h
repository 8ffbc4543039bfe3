#pragma once

#include "fake_helpers/fake_helper.h"
#include "infra/infra_cli.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out) {
    *out << url.toString().toStdString();
}

namespace penlow::test {

/// A status reading with one organisation, "acme" on acme.example.com.
inline nlohmann::json infraReading(bool loaded = true,
                                   std::optional<std::string> detail = std::nullopt) {
    nlohmann::json supervisor = {{"loaded", loaded}, {"label", "agent-supervisor"}};
    if (detail)
        supervisor["detail"] = *detail;
    return {{"supervisor", supervisor},
            {"next_port", 8423},
            {"orgs",
             {{{"slug", "acme"},
               {"org_url", "https://acme.example.com"},
               {"mode", "supervisor"},
               {"port", 8421},
               {"conductor", {{"state", "missing"}}},
               {"tunnel", {{"state", "missing"}}}}}}};
}

inline QByteArray bytes(const nlohmann::json& document) {
    return QByteArray::fromStdString(document.dump());
}

/// Finds the helper at `path` every time it looks.
inline InfraLocator foundAt(const QString& path, Clock& clock) {
    return [runner = InfraCLI::runner(path, clock)] {
        return std::optional(runner);
    };
}

/// How many runs of `helper` had exactly these arguments.
inline int runsWith(const FakeHelper& helper, const QStringList& arguments) {
    int count = 0;
    for (const auto& call : helper.calls())
        count += call.arguments == arguments ? 1 : 0;
    return count;
}

} // namespace penlow::test
