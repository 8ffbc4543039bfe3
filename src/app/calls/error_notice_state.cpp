/*
 * Holds one error notice's details and whether they are expanded, for views that bind through
 * QVariant properties. Details are replaced with detailsChanged only when they differ, and every
 * later call bringing different details collapses the notice, while the first call leaves
 * expansion as it was.
 */
#include "app/calls/error_notice_state.h"

#include "app/shell/plain_clipboard.h"

namespace penlow {

ErrorNoticeState::ErrorNoticeState(QObject* parent)
    : QObject(parent) {
}

void ErrorNoticeState::setDetails(std::optional<QString> details) {
    // first is true on the first call only, since std::exchange sets m_shown and returns its old
    // value; repeating the same details afterwards returns early.
    const bool first = !std::exchange(m_shown, true);
    if (!first && details == m_details)
        return;
    const bool changed = details != m_details;
    m_details = std::move(details);
    if (changed)
        Q_EMIT detailsChanged();
    if (!first)
        setExpanded(false);
}

QVariant ErrorNoticeState::detailsValue() const {
    return variant(m_details);
}

void ErrorNoticeState::setDetailsValue(const QVariant& details) {
    setDetails(optionalString(details));
}

void ErrorNoticeState::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    Q_EMIT expandedChanged();
}

void ErrorNoticeState::copyDetails() const {
    if (m_details)
        copyPlainText(*m_details);
}

// Both an invalid and a null variant mean no details.
std::optional<QString> ErrorNoticeState::optionalString(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

QVariant ErrorNoticeState::variant(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace penlow
