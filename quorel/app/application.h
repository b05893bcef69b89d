#pragma once

#include "app_export.h"

#include <QObject>
#include <QPointer>

namespace quorel::toolkit {
class AppHost;
}

namespace quorel::app {

// The application's long-lived objects, from the start entry to the stop entry. The bootstrap
// grows here; for now it holds the host, lets the window's theme follow the system colour scheme
// and answers the shutdown hook.
class QUOREL_APP_EXPORT Application : public QObject {
    Q_OBJECT
public:
    explicit Application(toolkit::AppHost& host, QObject* parent = nullptr);
    ~Application() override;

    // The running application, or null outside start..stop.
    static Application* current();

    toolkit::AppHost& host() { return host_; }

private:
    toolkit::AppHost& host_;
};

} // namespace quorel::app
