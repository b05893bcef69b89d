// The reference for quorel_bench_startup: the least a Qt Quick program does to show a window of
// the same size (one QML rectangle), reporting its first frame as the program does:
// "first-frame minimal <CLOCK_MONOTONIC µs>". Runs until a signal ends it.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });

    QQmlEngine engine;
    QQuickWindow window;
    window.setTitle(QStringLiteral("minimal"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nRectangle { anchors.fill: parent; color: \"#f2f3f5\" }",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (root == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    root->setParent(&window); // gone with the window, before the engine
    root->setParentItem(window.contentItem());

    std::atomic<bool> reported{false};
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&reported] {
            if (!reported.exchange(true)) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("first-frame minimal %lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
                std::fflush(stdout);
            }
        },
        Qt::DirectConnection);

    const QRect area = window.screen() != nullptr ? window.screen()->availableGeometry() : QRect();
    QRect frame(0, 0, 1280, 720);
    frame.moveCenter(area.center());
    window.setGeometry(frame);
    window.show();
    return QGuiApplication::exec();
}
