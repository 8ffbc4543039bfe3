/*
 * Configures the keyed rows with four roles, using "name" as the key.
 */
#include "app/infra/setup_steps_model.h"

namespace penlow {

SetupStepsModel::SetupStepsModel(QObject* parent)
    : KeyedRowsModel({"name", "detail", "mark", "colour"}, "name", parent) {
}

} // namespace penlow
