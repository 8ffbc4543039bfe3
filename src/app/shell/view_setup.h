#pragma once

class QQmlEngine;

namespace penlow {

/// Before the application object exists: the software scene graph unless
/// QT_QUICK_BACKEND names another (the views are static; no GPU driver
/// should idle beside them all day) and the Fusion style.
void prepareViews();

/// Readies an engine for the Corvane views: the module's types and import
/// path, and the "symbol" image provider of the symbol catalog.
void configureViewEngine(QQmlEngine& engine);

} // namespace penlow
