#pragma once

#include "quorel_toolkit_host/export.h"

#include <QString>

#include <memory>

// The application module's two entry points, found by name. The handle is an AppHost.
extern "C" {
typedef struct QuorelAppHost* QuorelAppHostRef;
// Installs the application's look, registers its types and sets the view's root. Returns 0 on
// success; otherwise the host's failure() says why.
typedef int (*QuorelAppStartFunction)(QuorelAppHostRef host);
// Destroys the application's objects; the runner calls it after the QML root is gone, and the
// loader after a failed start. Must do nothing when there is nothing to destroy.
typedef void (*QuorelAppStopFunction)(QuorelAppHostRef host);
}

namespace quorel::toolkit {

class AppHost;

inline constexpr const char* kAppStartSymbol = "quorel_app_start";
inline constexpr const char* kAppStopSymbol = "quorel_app_stop";

inline QuorelAppHostRef appHostHandle(AppHost& host) {
    return reinterpret_cast<QuorelAppHostRef>(&host);
}
inline AppHost* appHostFromHandle(QuorelAppHostRef handle) {
    return reinterpret_cast<AppHost*>(handle);
}

// The application module, opened by absolute path and never unloaded (its QML types and
// resources stay registered for the life of the process).
class QUOREL_TOOLKIT_HOST_EXPORT AppModule {
public:
    // Null with the reason in `error` when the file is missing, does not load or lacks an entry.
    static std::unique_ptr<AppModule> open(const QString& absolutePath, QString& error);

    // Never throws; a failure's reason is in the host.
    bool start(AppHost& host);
    void stop(AppHost& host);

private:
    AppModule(QuorelAppStartFunction start, QuorelAppStopFunction stop)
        : start_(start), stop_(stop) {}
    QuorelAppStartFunction start_;
    QuorelAppStopFunction stop_;
    bool started_ = false;
};

} // namespace quorel::toolkit
