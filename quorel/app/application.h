#pragma once

#include "app_export.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace quorel::toolkit {
class AppHost;
}
namespace quorel::main {
class Bootstrap;
}
namespace quorel {
class MediaScanChannel;
}

namespace quorel::app {

// The application's long-lived objects, from the start entry to the stop entry: the bootstrap
// (which owns every controller), the window's theme following the system colour scheme, and the
// answer to the runner's shutdown hook, which awaits the bootstrap's shutdown.
class QUOREL_APP_EXPORT Application : public QObject {
    Q_OBJECT
public:
    explicit Application(toolkit::AppHost& host, QObject* parent = nullptr);
    ~Application() override;

    // The running application, or null outside start..stop.
    static Application* current();

    toolkit::AppHost& host() { return host_; }
    main::Bootstrap& bootstrap() { return *bootstrap_; }

    // Starts the bootstrap once the root view exists.
    void start();

private:
    void showPhase();

    toolkit::AppHost& host_;
    std::unique_ptr<main::Bootstrap> bootstrap_;
    // What the scan pages walk the folders with, over the platform plug-in.
    std::unique_ptr<MediaScanChannel> scanChannel_;
    bool shellShown_ = false;
};

} // namespace quorel::app
