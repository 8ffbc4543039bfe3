/*
 * Sets up the apps section's row model with the twelve role names AppsView::row writes, passing
 * "id" as the key role.
 */
#include "app/siblings/sibling_rows_model.h"

namespace penlow {

SiblingRowsModel::SiblingRowsModel(QObject* parent)
    : KeyedRowsModel({"id", "name", "subtitle", "symbol", "accessibleName", "control",
                      "controlSymbol", "help", "progressLabel", "installing", "hasMessage",
                      "message"},
                     "id", parent) {
}

} // namespace penlow
