#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace penlow::test {
// A suite that shows windows defines its own (a QApplication); this one is
// replaced at link time.
__attribute__((weak)) std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    return std::make_unique<QCoreApplication>(argc, argv);
}
} // namespace penlow::test

// Every suite runs inside a Qt event loop's application object, so that
// timers, network replies and queued calls work as they do in the product.
int main(int argc, char** argv) {
    const auto app = penlow::test::makeApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
