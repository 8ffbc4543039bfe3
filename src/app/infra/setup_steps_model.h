#pragma once

#include "app/shell/keyed_rows_model.h"

namespace penlow {

/// The conductor setup's steps as they stream in, a row per step in step
/// order: `name`, `detail`, `mark` ("spinner" or a symbol name) and
/// `colour` ("green", "red", "secondary" or empty).
class SetupStepsModel : public KeyedRowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The setup window's presenter keeps the steps")

public:
    explicit SetupStepsModel(QObject* parent = nullptr);
};

} // namespace penlow
