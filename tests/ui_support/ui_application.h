#pragma once

#include <QGuiApplication>
#include <QSize>

#include <memory>

namespace quorel::test::ui {

inline constexpr QSize kScreenSize{1920, 1080};

// The QGuiApplication of a UI suite: the offscreen platform with one 1920 x 1080 screen at
// 96 dpi and the software scene graph, chosen here in the program and not by the environment.
class UiApplication {
public:
    UiApplication(int argc, char** argv);
    ~UiApplication();
    QGuiApplication& app() { return *app_; }

private:
    std::string configPath_;
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
    int argc_ = 0;
    std::unique_ptr<QGuiApplication> app_;
};

} // namespace quorel::test::ui
