#pragma once

#include "app/app_export.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quorel::app {

// View state kept per key for as long as the window lives, so a page that is shown again
// restores it: the expanded state of each disclosure and whatever its children keep.
class QUOREL_APP_EXPORT ViewStateStore : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewState)
    QML_SINGLETON

public:
    // Not default-constructible, so that QML takes the window's instance from create().
    explicit ViewStateStore(QObject* parent);

    // A disclosure starts collapsed.
    Q_INVOKABLE bool expanded(const QString& key) const;
    Q_INVOKABLE void setExpanded(const QString& key, bool expanded);
    Q_INVOKABLE QVariant value(const QString& key, const QVariant& fallback = {}) const;
    Q_INVOKABLE void setValue(const QString& key, const QVariant& value);

    // The one instance of the engine's window (see SharedUi).
    static ViewStateStore* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

signals:
    void stateChanged(const QString& key);

private:
    QHash<QString, QVariant> values_;
};

} // namespace quorel::app
