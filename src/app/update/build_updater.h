#pragma once

#include "server/http_client.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace penlow {

class Clock;
class NotificationCenter;
class Updater;
class Workspace;

/// The update feed this build was configured with (PENLOW_UPDATE_FEED_URL):
/// none for a build whose package manager updates it, and none for an
/// address that is neither HTTPS nor plain HTTP on this machine.
std::optional<QUrl> configuredUpdateFeed();

/// The updater of this build: a feed updater on `feed`, or none without a
/// feed (then nothing is checked and "Check for updates…" stays disabled).
std::unique_ptr<Updater> makeBuildUpdater(const std::optional<QUrl>& feed, HTTPClient http,
                                          NotificationCenter& center, Workspace& workspace,
                                          std::shared_ptr<Clock> clock, QObject* parent = nullptr);

} // namespace penlow
