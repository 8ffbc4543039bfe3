#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace penlow {

class Org;

/// One reading of the member's local infrastructure, as the onboarding
/// helper's `status --json` reports it. Immutable once decoded.
struct InfraStatus {
    /// State of a conductor or a tunnel.
    enum class State { running, unhealthy, stopped, missing };

    struct Supervisor {
        bool loaded = false;
        QString label;
        std::optional<QString> detail;

        /// `detail`, else the label followed by " is not loaded".
        QString humanLine() const;
    };

    struct Organisation {
        /// How the conductor is managed.
        enum class Mode { supervisor, isolated };

        struct Conductor {
            State state = State::missing;
            std::optional<QString> healthURL;
            /// Taken only through `InfraCLI::webURL`.
            std::optional<QString> openURL;
            std::optional<QString> db;
            std::optional<QString> config;
        };
        struct Tunnel {
            State state = State::missing;
            std::optional<QString> label;
            std::optional<QString> plist;
            std::optional<QString> log;
        };

        QString slug;
        QString orgURL;
        Mode mode = Mode::supervisor;
        std::optional<std::int64_t> port;
        Conductor conductor;
        Tunnel tunnel;

        bool readOnly() const { return mode == Mode::isolated; }
        /// A supervised conductor that exists (running, unhealthy or stopped).
        bool canRestart() const;
        /// A supervised conductor that does not exist yet.
        bool canSetup() const;
        /// The conductor's web page, when its address passes `InfraCLI::webURL`.
        std::optional<QUrl> openURL() const;
        /// Who manages the conductor, as a help text.
        QString managementHelp() const;
    };

    Supervisor supervisor;
    std::int64_t nextPort = 0;
    std::vector<Organisation> orgs;

    /// Decodes the helper's standard output: exactly one JSON object, known
    /// keys checked strictly, other keys ignored, null the same as absent.
    /// Throws one DecodingError naming the path of the first problem.
    static InfraStatus decode(const QByteArray& json);

    /// The first entry whose "org_url" host (lower-cased) is `org`'s host.
    const Organisation* organisation(const Org& org) const;
};

QString rawValue(InfraStatus::State state);
std::optional<InfraStatus::State> infraStateFromRawValue(const QString& text);
QString rawValue(InfraStatus::Organisation::Mode mode);
std::optional<InfraStatus::Organisation::Mode> infraModeFromRawValue(const QString& text);

} // namespace penlow
