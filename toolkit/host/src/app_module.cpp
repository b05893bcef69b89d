/*
 * Loads the application module with dlopen and resolves its start and stop entry points. It wraps
 * them so the module starts at most once and is stopped only after a successful start. A failed
 * start is undone at once through the stop entry point, and a reason goes into the host when the
 * module gave none.
 */
#include "quorel_toolkit_host/app_module.h"

#include "quorel_toolkit_host/app_host.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace quorel::toolkit {

std::unique_ptr<AppModule> AppModule::open(const QString& absolutePath, QString& error) {
    if (!QDir::isAbsolutePath(absolutePath)) {
        // dlopen would search the library path for a bare name.
        error = QStringLiteral("the application module path is not absolute: %1").arg(absolutePath);
        return nullptr;
    }
    // isFile is false both for a missing path and for a directory.
    if (!QFileInfo(absolutePath).isFile()) {
        error = QStringLiteral("the application module is missing: %1").arg(absolutePath);
        return nullptr;
    }
    // RTLD_NODELETE: the module's QML types and resources must outlive any handle.
    void* handle =
        dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW resolves every symbol at load, so a module with unresolved symbols fails here
    // rather than on first use; dlerror may give null, hence the fallback text.
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = QStringLiteral("the application module cannot be loaded: %1")
                    .arg(QString::fromLocal8Bit(reason != nullptr ? reason : "unknown error"));
        return nullptr;
    }
    auto start = reinterpret_cast<QuorelAppStartFunction>(dlsym(handle, kAppStartSymbol));
    auto stop = reinterpret_cast<QuorelAppStopFunction>(dlsym(handle, kAppStopSymbol));
    // Both entry points must exist; a module exporting only one is refused.
    if (start == nullptr || stop == nullptr) {
        error = QStringLiteral("the application module %1 has no entry points %2 and %3")
                    .arg(absolutePath, kAppStartSymbol, kAppStopSymbol);
        return nullptr;
    }
    // The handle is deliberately never closed.
    return std::unique_ptr<AppModule>(new AppModule(start, stop));
}

bool AppModule::start(AppHost& host) {
    // Calling start again after a successful start reports success without calling the module.
    if (started_) {
        return true;
    }
    const int result = start_(appHostHandle(host));
    if (result != 0) {
        // Whatever the failed start built goes now, while the host still exists.
        stop_(appHostHandle(host));
        // A reason the module set itself is kept; otherwise the return code goes into a generic
        // one, so 3 gives "did not start (3)".
        if (host.failure().isEmpty()) {
            host.setFailure(
                QStringLiteral("the application module did not start (%1)").arg(result));
        }
        return false;
    }
    started_ = true;
    return true;
}

void AppModule::stop(AppHost& host) {
    if (!started_) {
        return;
    }
    // Cleared before calling the module, so a stop re-entered during its teardown returns early.
    started_ = false;
    stop_(appHostHandle(host));
}

} // namespace quorel::toolkit
