/*
 * Keeps view state for QML in a hash keyed by string, storing each disclosure's flag under its key
 * plus "/expanded". Every read and write runs inside atQmlBoundary, and a read returns its
 * fallback when no value is stored. A write emits stateChanged only when the stored value actually
 * changes.
 */
#include "app/components/view_state_store.h"

#include "app/components/qml_boundary.h"

namespace quorel::app {

namespace {
QString expandedKey(const QString& key) {
    return key + QStringLiteral("/expanded");
}
} // namespace

ViewStateStore::ViewStateStore(QObject* parent) : QObject(parent) {}

bool ViewStateStore::expanded(const QString& key) const {
    return atQmlBoundary("Reading a view state", false,
                         [&] { return values_.value(expandedKey(key), false).toBool(); });
}

void ViewStateStore::setExpanded(const QString& key, bool expanded) {
    setValue(expandedKey(key), expanded);
}

QVariant ViewStateStore::value(const QString& key, const QVariant& fallback) const {
    return atQmlBoundary("Reading a view state", fallback,
                         [&] { return values_.value(key, fallback); });
}

void ViewStateStore::setValue(const QString& key, const QVariant& value) {
    atQmlBoundary("Keeping a view state", [&] {
        // The contains check lets the first write of a null QVariant still insert the key and
        // emit, because value() of a missing key returns that same null value. Writing an equal
        // value to an existing key emits nothing.
        if (values_.contains(key) && values_.value(key) == value) {
            return;
        }
        values_.insert(key, value);
        emit stateChanged(key);
    });
}

} // namespace quorel::app
