#pragma once

#include "app/shell/keyed_rows_model.h"

namespace penlow {

/// The popover's open calls, a row per call the server still has open:
/// `id`, `line`, `stopHelp` and `stopEnabled`.
class OpenCallsModel : public KeyedRowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The popover's presenter keeps the open calls")

public:
    explicit OpenCallsModel(QObject* parent = nullptr);
};

} // namespace penlow
