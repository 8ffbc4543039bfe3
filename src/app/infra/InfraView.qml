import QtQuick
import Corvane

// The popover's infrastructure section on the application's models: the
// current organisation's conductor and tunnel, the agent supervisor, the
// problem text and the helper strip. "Set up…" opens the "conductor-setup"
// window; `popover` is null outside the popover.
Loader {
    id: root

    property ViewContext context
    property PopoverController popover: null
    readonly property InfraViewPresenter view: context ? InfraViews.section(context, popover, root) : null

    active: view !== null
    // Without its models the section takes no room in the column.
    visible: active
    sourceComponent: InfraSection {
        view: root.view
    }
}
