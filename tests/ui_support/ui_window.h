#pragma once

#include <QImage>
#include <QQuickView>
#include <QSize>
#include <QUrl>

#include <memory>
#include <string>

class QQmlEngine;

namespace quorel::test::ui {

// One offscreen window for a screen under test, on the configured 1920 x 1080 screen. When the
// test has failed by the time the window goes, its last frame is saved as a PNG under
// build/<preset>/ui-screenshots/ and the path is printed, for a person to look at.
class UiWindow {
public:
    explicit UiWindow(QSize size = {1280, 720});
    ~UiWindow();
    UiWindow(const UiWindow&) = delete;
    UiWindow& operator=(const UiWindow&) = delete;

    QQuickView& view() { return *view_; }
    QQmlEngine& engine();

    // Loads a QML document as the root (the root is sized to the window) and shows the window.
    // False with the errors in lastErrors() when it does not load.
    bool load(const QUrl& url);
    // The same from QML text; `base` resolves relative imports and files.
    bool loadQml(const QByteArray& qml, const QUrl& base = QUrl(QStringLiteral("qrc:/")));
    const std::string& lastErrors() const { return errors_; }
    QQuickItem* root() const;

    void resize(QSize size);
    // Lets bindings, animations and layouts settle (runs the loop for `ms`), then renders.
    QImage grab(int settleMs = 50);
    const QImage& lastFrame() const { return frame_; }
    // Saves the last frame (grabbing one when none) under the screenshot folder; returns the path.
    std::string saveScreenshot(const std::string& label);

private:
    bool showAndWait();

    std::unique_ptr<QQuickView> view_;
    QImage frame_;
    std::string errors_;
    int saved_ = 0;
};

} // namespace quorel::test::ui
