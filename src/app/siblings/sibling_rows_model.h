#pragma once

#include "app/shell/keyed_rows_model.h"

namespace penlow {

/// The apps section's rows, a row per sibling app (see AppsView): `id`,
/// `name`, `subtitle`, `symbol`, `accessibleName`, `control`,
/// `controlSymbol`, `help`, `progressLabel`, `installing`, `hasMessage` and
/// `message`.
class SiblingRowsModel : public KeyedRowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The apps section keeps its rows")

public:
    explicit SiblingRowsModel(QObject* parent = nullptr);
};

} // namespace penlow
