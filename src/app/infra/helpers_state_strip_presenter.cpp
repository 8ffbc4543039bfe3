/*
 * Turns the helpers model's error, missing-Python and busy flags into the one strip row, its text
 * and its two actions. The model's three flag signals all feed `changed`, so every property is
 * worked out afresh from the model when read; the presenter's own state is only the install
 * command and whether it has been copied.
 */
#include "app/infra/helpers_state_strip_presenter.h"

#include "app/shell/plain_clipboard.h"
#include "helpers/helper_python.h"
#include "helpers/helpers_model.h"

namespace penlow {

HelpersStateStripPresenter::HelpersStateStripPresenter(HelpersModel& helpers, QObject* parent)
    : HelpersStateStripPresenter(helpers, HelperPython::installCommand(HelperPython::onSearchPath),
                                 parent) {
}

HelpersStateStripPresenter::HelpersStateStripPresenter(HelpersModel& helpers, QString pythonCommand,
                                                       QObject* parent)
    : QObject(parent)
    , m_helpers(helpers)
    , m_pythonCommand(std::move(pythonCommand)) {
    for (auto signal : {&HelpersModel::errorChanged, &HelpersModel::pythonMissingChanged,
                        &HelpersModel::busyChanged})
        connect(&m_helpers, signal, this, &HelpersStateStripPresenter::changed);
}

// The order sets precedence: an error hides a missing Python, which hides a running install. A
// null error string means no error, but an empty non-null one still picks the error row.
HelpersStateStripPresenter::Row HelpersStateStripPresenter::row() const {
    if (!m_helpers.error().isNull())
        return Row::error;
    if (m_helpers.pythonMissing())
        return Row::python;
    if (m_helpers.busy())
        return Row::installing;
    return Row::none;
}

QString HelpersStateStripPresenter::message() const {
    switch (row()) {
    case Row::error:
        return m_helpers.error();
    case Row::python:
        return HelperPython::missing() + u'.';
    case Row::installing:
        return tr("Installing helpers…");
    case Row::none:
        break;
    }
    return {};
}

void HelpersStateStripPresenter::retry() {
    // The model's busy flag makes a second press harmless; the task runs on
    // after the popover closes.
    m_helpers.installIfNeeded();
}

void HelpersStateStripPresenter::copyPythonCommand() {
    copyPlainText(m_pythonCommand);
    // `copiedChanged` fires only on the first copy; later presses still copy the text, and the
    // label stays "Copied".
    if (m_copied)
        return;
    m_copied = true;
    Q_EMIT copiedChanged();
}

} // namespace penlow
