/*
 * Holds one error notice's details and whether they are expanded, for views that bind through
 * QVariant properties. setDetails emits detailsChanged only on a real change and collapses the
 * notice on any later call with different details; the first call never collapses it.
 */
#include "app/calls/error_notice_presenter.h"

#include "app/shell/plain_clipboard.h"

namespace penlow {

ErrorNoticePresenter::ErrorNoticePresenter(QObject* parent)
    : QObject(parent) {
}

void ErrorNoticePresenter::setDetails(std::optional<QString> details) {
    // std::exchange returns the old m_shown and sets it, so first is true on the first call only;
    // a first call with no details while none are held emits nothing.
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

QVariant ErrorNoticePresenter::detailsValue() const {
    return variant(m_details);
}

void ErrorNoticePresenter::setDetailsValue(const QVariant& details) {
    setDetails(optionalString(details));
}

void ErrorNoticePresenter::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    Q_EMIT expandedChanged();
}

void ErrorNoticePresenter::copyDetails() const {
    if (m_details)
        copyPlainText(*m_details);
}

std::optional<QString> ErrorNoticePresenter::optionalString(const QVariant& value) {
    // An invalid or null variant maps to no details; anything else is taken as its string form.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

QVariant ErrorNoticePresenter::variant(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace penlow
