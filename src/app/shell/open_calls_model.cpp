/*
 * The popover's open-calls list, with rows keyed by their id role.
 */
#include "app/shell/open_calls_model.h"

namespace penlow {

OpenCallsModel::OpenCallsModel(QObject* parent)
    : KeyedRowsModel({"id", "line", "stopHelp", "stopEnabled"}, "id", parent) {
}

} // namespace penlow
