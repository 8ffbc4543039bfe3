#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace penlow {

/// The dashboard's wrapping row in Qt Quick: its visible children left to
/// right, a new row when the next would pass the right edge, each child
/// proposed its ideal width or the row's. Lays out again when a child's
/// implicit size or visibility changes or the width does.
class SubscriptionFlowLayoutItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SubscriptionFlowLayout)
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit SubscriptionFlowLayoutItem(QQuickItem* parent = nullptr);
    ~SubscriptionFlowLayoutItem() override;

    double spacing() const { return m_spacing; }
    void setSpacing(double spacing);

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    void componentComplete() override;

private:
    void watch(QQuickItem* child);
    void relayout();

    double m_spacing = 0;
    bool m_arranging = false;
};

} // namespace penlow
