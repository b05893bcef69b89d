#include "ui_application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quorel::test::ui::UiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
