#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace penlow {

/// The one piece of state of an error notice: whether its details are open.
/// A notice fed new details starts collapsed again, so a later error never
/// shows under an earlier one's open group; the same details keep it as it
/// was, and the first details a notice gets are no change.
class ErrorNoticePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The details as a string, or null/undefined for none.
    Q_PROPERTY(QVariant details READ detailsValue WRITE setDetailsValue NOTIFY detailsChanged)
    Q_PROPERTY(bool hasDetails READ hasDetails NOTIFY detailsChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)

public:
    explicit ErrorNoticePresenter(QObject* parent = nullptr);

    const std::optional<QString>& details() const { return m_details; }
    void setDetails(std::optional<QString> details);
    QVariant detailsValue() const;
    void setDetailsValue(const QVariant& details);
    bool hasDetails() const { return m_details.has_value(); }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    /// Puts the whole details, and nothing else, on the clipboard.
    Q_INVOKABLE void copyDetails() const;

    /// A string for `value`, none for null and undefined.
    static std::optional<QString> optionalString(const QVariant& value);
    static QVariant variant(const std::optional<QString>& value);

Q_SIGNALS:
    void detailsChanged();
    void expandedChanged();

private:
    std::optional<QString> m_details;
    bool m_shown = false;
    bool m_expanded = false;
};

} // namespace penlow
