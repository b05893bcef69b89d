/*
 * Builds a QGuiApplication on the offscreen platform, with one screen described in a temporary
 * JSON file and the software renderer chosen before the application exists. The destructor ends
 * the application before deleting that file.
 */
#include "ui_application.h"

#include "qml_warning_guard.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace quorel::test::ui {

UiApplication::UiApplication(int argc, char** argv) {
    char path[] = "/tmp/quorel-ui-screen-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        close(fd);
        configPath_ = path;
        std::ofstream(configPath_)
            << R"({"screens": [{"name": "quorel-test", "x": 0, "y": 0,)"
            << R"( "width": )" << kScreenSize.width() << R"(, "height": )" << kScreenSize.height()
            << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    }
    storage_.emplace_back(argc > 0 ? argv[0] : "ui_test");
    storage_.emplace_back("-platform");
    storage_.emplace_back("offscreen:configfile=" + configPath_);
    // storage_ is complete before pointers into it are taken, so no growth can move the strings.
    // argc_ and argv_ are members because QGuiApplication keeps referring to them for its whole
    // life.
    for (auto& s : storage_) {
        argv_.push_back(s.data());
    }
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(storage_.size());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_.data());
    installQmlWarningGuard();
}

UiApplication::~UiApplication() {
    app_.reset();
    if (!configPath_.empty()) {
        std::remove(configPath_.c_str());
    }
}

} // namespace quorel::test::ui
