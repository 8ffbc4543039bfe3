#pragma once

#include "async/cancellation.h"
#include "notify/notify_feed_row.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <vector>

namespace penlow {

/// What the feed model asks of the notification service.
class NotifyFeedAPI {
public:
    virtual ~NotifyFeedAPI() = default;

    /// The member's unread count, as the service reports it.
    virtual QCoro::Task<int> count(CancellationToken token = {}) const = 0;
    /// The newest rows, at most `limit`, in the service's order.
    virtual QCoro::Task<std::vector<NotifyFeedRow>> feed(int limit,
                                                         CancellationToken token = {}) const = 0;
    /// Marks the items read; returns how many the service marked.
    virtual QCoro::Task<int> markRead(QStringList ids, CancellationToken token = {}) const = 0;
};

} // namespace penlow
