#pragma once

#include "notify/desktop_notifications.h"
#include "notify/notify_feed_model.h"
#include "server/http_client.h"

#include <QPointer>

#include <functional>

namespace penlow {

class AppModel;
class Defaults;

/// The notification feed's three functions, each holding the application
/// model weakly so the feed never keeps it alive.
struct FeedHooks {
    /// Hands one banner to the desktop: `canDeliver` is asked again right
    /// before it shows.
    using Post = std::function<QCoro::Task<void>(
        NotifyDesktopNotification item, std::function<bool()> canDeliver, NotifyPostedBy postedBy)>;

    /// A client of the current organisation's token on `http`; a
    /// cancellation error once the model is gone.
    static NotifyFeedModel::APIFactory api(QPointer<AppModel> model, HTTPClient http,
                                           const Defaults& defaults);
    /// "<org>:<member token>"; none without a model or a member.
    static NotifyFeedModel::SessionKey session(QPointer<AppModel> model);
    /// Posts for the member signed in now: a cancellation error without a
    /// model or a member, and no banner once that member signed out or
    /// another took their place.
    static NotifyFeedModel::Notifier notifier(QPointer<AppModel> model, Post post);
};

} // namespace penlow
