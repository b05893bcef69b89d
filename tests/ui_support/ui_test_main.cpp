#include "qml_warning_guard.h"
#include "ui_application.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quorel::test::ui::UiApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A warning of ours between tests (a suite's set-up or tear-down) fails the run too.
    const auto outside = quorel::test::ui::ownWarningsOutsideTests();
    for (const auto& warning : outside) {
        std::fprintf(stderr, "warning from our QML outside a test: %s\n", warning.c_str());
    }
    return result != 0 || !outside.empty() ? 1 : 0;
}
