#pragma once

#include <QString>
#include <QUrl>

namespace penlow {

/// A pending device-code grant: what the member confirms in the browser and
/// what the application polls with.
struct DeviceGrant {
    /// Sent back on every poll.
    QString deviceCode;
    /// The code the member confirms in the browser.
    QString userCode;
    /// The page the member opens: HTTPS on the auth service's own host.
    QUrl verificationURL;
    /// Lifetime of the code in seconds, 0 < value ≤ 900.
    double expiresIn = 900;
    /// Poll interval in seconds the service asked for, > 0.
    double interval = 5;

    friend bool operator==(const DeviceGrant& a, const DeviceGrant& b) = default;
};

} // namespace penlow
