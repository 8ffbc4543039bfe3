#include <QGuiApplication>

#include <memory>

namespace penlow::test {
// The window frame needs windows and screens; none is shown.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}
} // namespace penlow::test
