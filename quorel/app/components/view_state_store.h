#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

namespace quorel::app {

// View state kept per key for as long as the window lives, so a page that is shown again
// restores it: the expanded state of each disclosure and whatever its children keep.
class ViewStateStore : public QObject {
    Q_OBJECT

public:
    explicit ViewStateStore(QObject* parent = nullptr);

    // A disclosure starts collapsed.
    Q_INVOKABLE bool expanded(const QString& key) const;
    Q_INVOKABLE void setExpanded(const QString& key, bool expanded);
    Q_INVOKABLE QVariant value(const QString& key, const QVariant& fallback = {}) const;
    Q_INVOKABLE void setValue(const QString& key, const QVariant& value);

signals:
    void stateChanged(const QString& key);

private:
    QHash<QString, QVariant> values_;
};

} // namespace quorel::app
