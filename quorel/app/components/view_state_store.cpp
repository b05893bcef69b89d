#include "app/components/view_state_store.h"

namespace quorel::app {

namespace {
QString expandedKey(const QString& key) {
    return key + QStringLiteral("/expanded");
}
} // namespace

ViewStateStore::ViewStateStore(QObject* parent) : QObject(parent) {}

bool ViewStateStore::expanded(const QString& key) const {
    return values_.value(expandedKey(key), false).toBool();
}

void ViewStateStore::setExpanded(const QString& key, bool expanded) {
    setValue(expandedKey(key), expanded);
}

QVariant ViewStateStore::value(const QString& key, const QVariant& fallback) const {
    return values_.value(key, fallback);
}

void ViewStateStore::setValue(const QString& key, const QVariant& value) {
    if (values_.value(key) == value && values_.contains(key)) {
        return;
    }
    values_.insert(key, value);
    emit stateChanged(key);
}

} // namespace quorel::app
