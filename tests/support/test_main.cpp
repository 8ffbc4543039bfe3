#include <QCoreApplication>

#include <gtest/gtest.h>

// Every suite runs inside a Qt event loop's application object, so that
// timers, network replies and queued calls work as they do in the product.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
