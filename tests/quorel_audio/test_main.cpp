#include <QCoreApplication>
#include <gtest/gtest.h>

// The wrappers run on an event loop: every suite needs the application object.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
