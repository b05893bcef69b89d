/*
 * Exposes the bootstrap's state to QML through one lazily created child object per engine, turning
 * its phase into text and forwarding retries. attach() can switch bootstraps, and the QPointer
 * makes every reader fall back to starting-state answers once the bootstrap is destroyed.
 */
#include "startup_view.h"

#include "main/bootstrap.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace quorel::main {

StartupView& StartupView::of(QQmlEngine& engine) {
    // Direct children only, so QML's create() and C++ callers share the one instance parented
    // here.
    auto* view = engine.findChild<StartupView*>(QString(), Qt::FindDirectChildrenOnly);
    if (view == nullptr) {
        view = new StartupView(&engine);
        // Keeps the JavaScript garbage collector from deleting the singleton; the engine, as
        // parent, deletes it.
        QJSEngine::setObjectOwnership(view, QJSEngine::CppOwnership);
    }
    return *view;
}

StartupView* StartupView::create(QQmlEngine* engine, QJSEngine*) {
    return &of(*engine);
}

void StartupView::attach(Bootstrap* bootstrap) {
    // Unlinks any previous bootstrap so its changes stop notifying.
    QObject::disconnect(connection_);
    bootstrap_ = bootstrap;
    if (bootstrap != nullptr) {
        connection_ = connect(bootstrap, &Bootstrap::changed, this, &StartupView::changed);
    }
    // Emitted even when detaching, so bindings re-read phase and errorText at once.
    emit changed();
}

QString StartupView::phase() const {
    if (bootstrap_ == nullptr) {
        return QStringLiteral("starting");
    }
    switch (bootstrap_->phase()) {
    case Bootstrap::Phase::starting:
        return QStringLiteral("starting");
    case Bootstrap::Phase::failed:
        return QStringLiteral("failed");
    case Bootstrap::Phase::running:
        return QStringLiteral("running");
    }
    return QStringLiteral("starting");
}

QString StartupView::errorText() const {
    if (bootstrap_ == nullptr || !bootstrap_->startupError()) {
        return {};
    }
    return *bootstrap_->startupError();
}

void StartupView::retry() {
    if (bootstrap_ != nullptr) {
        bootstrap_->retry();
    }
}

} // namespace quorel::main
