/*
 * A Qt Quick item that arranges its visible children with SubscriptionFlowLayout. Child additions
 * and removals, children's implicit size and visibility changes, width and spacing changes, and
 * component completion all end in relayout, which only schedules a polish. updatePolish measures
 * the children, sets each one's position and size, and sets the item's own implicit height to the
 * rows' height. m_arranging keeps the size reports caused by that measuring from scheduling yet
 * another polish.
 */
#include "app/subscriptions/subscription_flow_layout_item.h"

#include "app/subscriptions/subscription_flow_layout.h"

#include <QPointer>

#include <vector>

namespace penlow {

SubscriptionFlowLayoutItem::SubscriptionFlowLayoutItem(QQuickItem* parent)
    : QQuickItem(parent) {
    // The item draws nothing of its own; only its children show.
    setFlag(ItemHasContents, false);
}

void SubscriptionFlowLayoutItem::setSpacing(double spacing) {
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    Q_EMIT spacingChanged();
    relayout();
}

void SubscriptionFlowLayoutItem::watch(QQuickItem* child) {
    // Qt::UniqueConnection keeps repeated watch calls on the same child from adding duplicate
    // connections.
    for (auto signal : {&QQuickItem::implicitWidthChanged, &QQuickItem::implicitHeightChanged,
                        &QQuickItem::visibleChanged})
        connect(child, signal, this, &SubscriptionFlowLayoutItem::relayout, Qt::UniqueConnection);
}

SubscriptionFlowLayoutItem::~SubscriptionFlowLayoutItem() {
    // The base destructor detaches the children, which changes their
    // visibility: a watch still connected then would call back into a layout
    // that is no longer one.
    for (QQuickItem* child : childItems())
        disconnect(child, nullptr, this, nullptr);
}

void SubscriptionFlowLayoutItem::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        watch(data.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        // Drops every connection from the removed child to this layout, the watches included.
        disconnect(data.item, nullptr, this, nullptr);
        relayout();
    }
    QQuickItem::itemChange(change, data);
}

void SubscriptionFlowLayoutItem::geometryChange(const QRectF& newGeometry,
                                                const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Only width matters: the height follows from the implicit height set in updatePolish, so a
    // height change alone never lays out again.
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

// Lays out once more after QML has set all the properties.
void SubscriptionFlowLayoutItem::componentComplete() {
    QQuickItem::componentComplete();
    relayout();
}

void SubscriptionFlowLayoutItem::relayout() {
    // Measuring a child resizes it, which reports its implicit size again.
    if (!m_arranging)
        polish();
}

// The flag is set before any child is measured, because setWidth and setSize make children report
// new implicit sizes, which call relayout.
void SubscriptionFlowLayoutItem::updatePolish() {
    m_arranging = true;
    std::vector<QQuickItem*> shown;
    std::vector<SubscriptionFlowLayout::Measure> measures;
    for (QQuickItem* child : childItems()) {
        if (!child->isVisible())
            continue;
        shown.push_back(child);
        const QPointer<QQuickItem> item(child);
        // The QPointer guards against a child deleted during arranging; such a child measures as
        // an empty size.
        measures.push_back([item](std::optional<double> proposed) {
            if (!item)
                return QSizeF();
            if (!proposed)
                return QSizeF(item->implicitWidth(), item->implicitHeight());
            // A child's height for a width is its implicit height at that width.
            item->setWidth(*proposed);
            return QSizeF(*proposed, item->implicitHeight());
        });
    }
    // A zero or negative width proposes nothing, so arrange falls back to widthWithoutProposal.
    const std::optional<double> offered =
        width() > 0 ? std::optional<double>(width()) : std::optional<double>();
    const auto arrangement = SubscriptionFlowLayout::arrange(offered, m_spacing, measures);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRectF& rect = arrangement.items[i];
        shown[i]->setPosition(rect.topLeft());
        shown[i]->setSize(rect.size());
    }
    // Only the implicit height is set; the width stays whatever the parent gives.
    setImplicitHeight(arrangement.size.height());
    m_arranging = false;
}

} // namespace penlow
