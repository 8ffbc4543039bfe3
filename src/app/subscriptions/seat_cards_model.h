#pragma once

#include "app/shell/keyed_rows_model.h"

namespace penlow {

/// The dashboard's seat cards, a card per seat of the reading, named by the
/// seat's `id`; the other roles are the card's texts, colour roles, windows
/// and buttons (see SubscriptionsDashboardPresenter), and `selected`.
class SeatCardsModel : public KeyedRowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's source keeps the cards")

public:
    explicit SeatCardsModel(QObject* parent = nullptr);
};

} // namespace penlow
