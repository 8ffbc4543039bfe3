#pragma once

#include "siblings/corvane_app.h"
#include "siblings/handoff_expiry.h"
#include "siblings/session_handoff.h"

#include <QList>

#include <memory>

namespace penlow {

class Clock;

/// Bundle identifier of the desktop sibling.
inline constexpr char desktopBundleID[] = "com.corvane.desktop";
/// Bundle identifier of the radio-player sibling.
inline constexpr char radioPlayerBundleID[] = "com.corvane.velloran";
// The pages and downloads live on the maker's own host, `defaultOrgHost`
// (server/org.h), whatever organisation is current.

/// The organisation's sibling applications, in the order the apps section
/// shows them: desktop, velloran, meet.
class AppRegistry {
public:
    /// The fixed list, built once (safely from any thread) and never changed.
    /// The radio player's session comes from the member's keyring and its
    /// handoff file goes to `SessionHandoff::defaultRoot`, watched by
    /// `handoffExpiry()`.
    static const QList<CorvaneApp>& apps();
    /// What removes the handoff files of `apps()` as they age out; the
    /// application also hands it those an earlier run left.
    static std::shared_ptr<HandoffExpiry> handoffExpiry();

    /// Builds the list with the radio player's session read through
    /// `keychain` and its handoff files written under `handoffRoot`, each
    /// given to `expiry` (when there is one) once written.
    static QList<CorvaneApp> make(SessionHandoff::Keychain keychain, QString handoffRoot,
                                  std::shared_ptr<const Clock> clock,
                                  std::shared_ptr<HandoffExpiry> expiry = nullptr);

    /// "--org" and the organisation's address.
    static CorvaneApp::ArgumentsForOrg organisationArguments();
    /// The same, then "--session-file" and the path of a new handoff file
    /// when the organisation has a member session; `expiry`, when given,
    /// then watches the file.
    static CorvaneApp::ArgumentsForOrg
    organisationArgumentsAndSessionFile(SessionHandoff::Keychain keychain, QString handoffRoot,
                                        std::shared_ptr<const Clock> clock,
                                        std::shared_ptr<HandoffExpiry> expiry = nullptr);

    /// `text` as a URL when it begins with "https://" and parses strictly;
    /// none otherwise.
    static std::optional<QUrl> httpsURL(const QString& text);
};

} // namespace penlow
