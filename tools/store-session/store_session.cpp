// penlow-store-session: signs the member in the way the application leaves
// things after a sign-in, without the sign-in window: the member session of an
// organisation in the secret store and that organisation current in the
// settings. For benchmarks and demos that run the built program signed in
// against local services.
#include "async/clock.h"
#include "base/error.h"
#include "platform/defaults.h"
#include "platform/secret_store.h"
#include "server/org.h"
#include "signin/member_session.h"
#include "signin/org_store.h"
#include "signin/session_keychain.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace penlow {
namespace {

const char usage[] =
    "usage: penlow-store-session HOST TOKEN [EMAIL]\n"
    "Stores the member session TOKEN (\"cses_...\", valid for a day) for the organisation\n"
    "HOST in the secret store of the session bus and makes HOST the current organisation\n"
    "in $XDG_CONFIG_HOME/Corvane/CorvanePenlow.json, as a sign-in in the application does.\n";

QCoro::Task<void> store(QString host, QString token, std::optional<QString> email) {
    SystemClock clock;
    LibsecretStore secrets;
    const SessionKeychain keychain(secrets, clock);
    // Checked before anything is stored, so a refused host leaves no item.
    const Org org = Org::fromHost(host);
    const MemberSession session{token, email, clock.now().addDays(1)};
    co_await keychain.save(session, org.host());
    Defaults defaults(Defaults::standardFilePath());
    OrgStore orgs(defaults, QString::fromLatin1(defaultMeetURL), keychain);
    orgs.select(org.host());
}

} // namespace
} // namespace penlow

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3 || arguments.size() > 4) {
        std::fputs(penlow::usage, stderr);
        return 2;
    }
    std::optional<QString> email;
    if (arguments.size() == 4)
        email = arguments[3];
    QTimer::singleShot(0, &app, [host = arguments[1], token = arguments[2], email] {
        [](QString host, QString token, std::optional<QString> email) -> QCoro::Task<void> {
            int status = 0;
            try {
                co_await penlow::store(host, token, email);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "penlow-store-session: %s\n",
                             penlow::describe(error).toUtf8().constData());
                status = 1;
            }
            QCoreApplication::exit(status);
        }(host, token, email);
    });
    return app.exec();
}
