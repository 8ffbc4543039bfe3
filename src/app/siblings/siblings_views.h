#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class AppsView;
class ViewContext;

/// Gives the QML the application's apps section.
class SiblingsViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("app/siblings/apps_view.h")
    Q_MOC_INCLUDE("app/shell/view_context.h")

public:
    explicit SiblingsViews(QObject* parent = nullptr);

    /// The one apps section of `context`, made at the first call and kept
    /// as long as the context (the whole run), so a launch that outlives
    /// the popover still reports in its row. It launches with the current
    /// organisation as it changes, opens the model's lobby for the meet
    /// record while a member is signed in, and finds, opens and installs the
    /// apps through the context's workspace.
    Q_INVOKABLE penlow::AppsView* section(penlow::ViewContext* context);
};

} // namespace penlow
