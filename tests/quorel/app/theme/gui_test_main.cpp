#include <QGuiApplication>

#include <gtest/gtest.h>

// The theme's colours and fonts need a GUI application; the offscreen platform is chosen here,
// not through the environment.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 3;
    char name[] = "ui_tests";
    char option[] = "-platform";
    char platform[] = "offscreen";
    char* qtArgv[] = {name, option, platform, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    return RUN_ALL_TESTS();
}
