/*
 * Sets up the dashboard's seat card model with its twenty-five role names in the order listed,
 * passing "id" as the key role.
 */
#include "app/subscriptions/seat_cards_model.h"

namespace penlow {

SeatCardsModel::SeatCardsModel(QObject* parent)
    : KeyedRowsModel(
          {"id",        "account",     "name",          "badgeColour", "badgeLetter", "badgeLabel",
           "live",      "role",        "plan",          "identity",    "lastRead",    "error",
           "windows",   "renewal",     "renewalSource", "advice",      "note",        "tint",
           "canSwitch", "switchLabel", "switchEnabled", "usageURL",    "billingURL",  "hasButtons",
           "selected"},
          "id", parent) {
}

} // namespace penlow
