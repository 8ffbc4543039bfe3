/*
 * Builds the three callbacks handed to the notification feed; each captures the model by QPointer
 * and checks it on every call, so the feed never keeps it alive. The API factory uses the model's
 * token provider with the given client; `defaults` is captured by reference and must outlive it.
 * The session key and the notifier both pair the organisation with the member's token.
 */
#include "app/shell/feed_hooks.h"

#include "app/model/app_model.h"
#include "base/error.h"
#include "notify/notify_api.h"

namespace penlow {

NotifyFeedModel::APIFactory FeedHooks::api(QPointer<AppModel> model, HTTPClient http,
                                           const Defaults& defaults) {
    return [model, http = std::move(http), &defaults]() -> std::shared_ptr<NotifyFeedAPI> {
        if (!model)
            throw CancellationError();
        return std::make_shared<NotifyAPI>(std::nullopt, model->tokenProvider(), http, defaults);
    };
}

NotifyFeedModel::SessionKey FeedHooks::session(QPointer<AppModel> model) {
    return [model]() -> std::optional<QString> {
        if (!model || !model->member())
            return std::nullopt;
        return model->org() + QLatin1Char(':') + model->member()->token;
    };
}

NotifyFeedModel::Notifier FeedHooks::notifier(QPointer<AppModel> model, Post post) {
    return [model, post = std::move(post)](NotifyDesktopNotification item) -> QCoro::Task<void> {
        if (!model || !model->member())
            throw CancellationError();
        const QString token = model->member()->token;
        NotifyPostedBy postedBy{model->org() + QLatin1Char(':') + token, model->inboxURL()};
        // Compares the token captured at posting time with the current member's, so a banner
        // posted before a sign-out or member change is never shown.
        std::function<bool()> canDeliver = [model, token] {
            return model && model->member() && model->member()->token == token;
        };
        co_await post(std::move(item), std::move(canDeliver), std::move(postedBy));
    };
}

} // namespace penlow
