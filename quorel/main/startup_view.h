#pragma once
// What the root view shows of the bootstrap: the splash, the error panel or the shell. One per
// QML engine, reached from QML as the singleton `Startup`.
#include "app/app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quorel::main {

class Bootstrap;

class QUOREL_APP_EXPORT StartupView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Startup)
    QML_SINGLETON
    // "starting", "failed" or "running".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    static StartupView& of(QQmlEngine& engine);
    static StartupView* create(QQmlEngine* engine, QJSEngine*);

    void attach(Bootstrap* bootstrap);

    QString phase() const;
    QString errorText() const;
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    explicit StartupView(QObject* parent) : QObject(parent) {}

    QPointer<Bootstrap> bootstrap_;
    QMetaObject::Connection connection_;
};

} // namespace quorel::main
