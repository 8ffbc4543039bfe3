/*
 * Reads the update feed address compiled into the build and accepts it only over HTTPS, or over
 * HTTP to a loopback host. It then builds a FeedUpdater on that address, or no updater at all.
 */
#include "app/update/build_updater.h"

#include "app/update/app_version.h"
#include "app_build_config.h"

#include "server/meet_api.h"
#include "update/feed_updater.h"

namespace penlow {

std::optional<QUrl> configuredUpdateFeed() {
    // The address is parsed strictly. An empty configured string gives an invalid URL or an empty
    // host, so there is no feed.
    const QUrl feed(QStringLiteral(PENLOW_CONFIGURED_UPDATE_FEED_URL), QUrl::StrictMode);
    if (!feed.isValid() || feed.host().isEmpty())
        return std::nullopt;
    const bool secure = feed.scheme() == QLatin1String("https");
    // Plain http is accepted only for a host that `MeetAPI::isLoopbackHost` accepts; http to any
    // other host, or any other scheme, gives none.
    const bool local =
        feed.scheme() == QLatin1String("http") && MeetAPI::isLoopbackHost(feed.host());
    if (!secure && !local)
        return std::nullopt;
    return feed;
}

std::unique_ptr<Updater> makeBuildUpdater(const std::optional<QUrl>& feed, HTTPClient http,
                                          NotificationCenter& center, Workspace& workspace,
                                          std::shared_ptr<Clock> clock, QObject* parent) {
    if (!feed)
        return nullptr;
    // The feed updater receives this build's short version, "dev" included.
    return std::make_unique<FeedUpdater>(*feed, AppVersion::shortVersion(), std::move(http), center,
                                         workspace, std::move(clock), parent);
}

} // namespace penlow
