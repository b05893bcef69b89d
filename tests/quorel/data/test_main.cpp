#include <QCoreApplication>
#include <gtest/gtest.h>

// The controller's coroutines and signals need an application object and its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
