/*
 * Wraps one QQuickView for a UI test. The constructor sizes the view and makes the root follow it,
 * load and loadQml put a root item in and show the window, and grab runs the event loop before
 * reading back a frame. The last grabbed frame is kept, so saveScreenshot and the destructor can
 * write it out. When a test has failed and the window is still visible, the destructor saves that
 * frame. Errors from a failed load are kept as text until the next successful load.
 */
#include "ui_window.h"

#include "event_loop.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace quorel::test::ui {

namespace {

// Joins the errors one per line, each ending in a newline; an empty list gives an empty string.
std::string errorsOf(const QList<QQmlError>& errors) {
    std::string text;
    for (const auto& error : errors) {
        text += error.toString().toStdString() + "\n";
    }
    return text;
}

// Builds a name that is safe as a file name, Suite.Case, with slashes and spaces turned into
// underscores: Suite/0.Case gives Suite_0.Case.
std::string currentTestName() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return "outside-a-test";
    }
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/' || c == ' ') {
            c = '_';
        }
    }
    return name;
}

} // namespace

UiWindow::UiWindow(QSize size) : view_(std::make_unique<QQuickView>()) {
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(size);
    view_->setColor(Qt::white);
}

UiWindow::~UiWindow() {
    // saveScreenshot saves the frame last grabbed when there is one, and grabs one now only when
    // there is none.
    if (testing::Test::HasFailure() && view_->isVisible()) {
        const std::string path = saveScreenshot("at-failure");
        std::printf("ui: screenshot of the failing window: %s\n", path.c_str());
    }
}

QQmlEngine& UiWindow::engine() {
    return *view_->engine();
}

bool UiWindow::showAndWait() {
    if (!view_->isVisible()) {
        view_->show();
    }
    // Waits up to 5 seconds for the window to be exposed; false if it is not.
    return QTest::qWaitForWindowExposed(view_.get(), 5000);
}

bool UiWindow::load(const QUrl& url) {
    view_->setSource(url);
    // A document that loads but yields no root object also counts as a failure.
    if (view_->status() != QQuickView::Ready || view_->rootObject() == nullptr) {
        errors_ = errorsOf(view_->errors());
        return false;
    }
    errors_.clear();
    return showAndWait();
}

bool UiWindow::loadQml(const QByteArray& qml, const QUrl& base) {
    QQmlComponent component(view_->engine());
    component.setData(qml, base);
    if (!component.isReady()) {
        errors_ = errorsOf(component.errors());
        return false;
    }
    QObject* object = component.create();
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        // Either creation failed or the root is not an item: the component's errors are used when
        // it has any, else a fixed message, and any created object is deleted.
        errors_ = component.isError() ? errorsOf(component.errors()) : "the root is not an Item\n";
        delete object;
        return false;
    }
    errors_.clear();
    // The created item becomes the view's root, sized to the view by the resize mode set in the
    // constructor.
    view_->setContent(base, nullptr, item);
    return showAndWait();
}

QQuickItem* UiWindow::root() const {
    return view_->rootObject();
}

void UiWindow::resize(QSize size) {
    view_->resize(size);
    // Runs the loop until the window reports the new size, so later probes see it; after 2 seconds
    // it gives up silently.
    spinUntil([&]() { return view_->size() == size; }, 2000);
}

QImage UiWindow::grab(int settleMs) {
    spinFor(settleMs);
    frame_ = view_->grabWindow();
    return frame_;
}

std::string UiWindow::saveScreenshot(const std::string& label) {
    if (frame_.isNull()) {
        frame_ = view_->grabWindow();
    }
    QDir().mkpath(QStringLiteral(QUOREL_UI_SCREENSHOT_DIR));
    // The counter keeps each path unique within this window: the first save labelled at-failure in
    // Suite.Case gives Suite.Case-at-failure-1.png.
    const std::string path = std::string(QUOREL_UI_SCREENSHOT_DIR) + "/" + currentTestName() + "-" +
                             label + "-" + std::to_string(++saved_) + ".png";
    frame_.save(QString::fromStdString(path));
    return path;
}

} // namespace quorel::test::ui
