#pragma once

// A list model whose rows carry a key. A new list is applied as differences by key (rows
// removed, moved, inserted and changed in place), never as a reset, so views keep their items,
// their scroll position and any menu or dialog opened from a row while the session publishes a
// change ten times a second.

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <vector>

namespace quorel::session {

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString key;
        // One value per role, in the order of the role names.
        QVariantList values;
    };

    // Role "key" comes first and is always there; `roles` follow it.
    explicit KeyedListModel(QList<QByteArray> roles, QObject* parent = nullptr);

    // Keys must be unique within `rows`; a later duplicate is dropped.
    void applyRows(std::vector<Row> rows);

    int count() const { return static_cast<int>(rows_.size()); }
    // -1 when no row has that key.
    Q_INVOKABLE int indexOfKey(const QString& key) const;
    // The row as {role: value}; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE QVariantMap getByKey(const QString& key) const { return get(indexOfKey(key)); }
    Q_INVOKABLE bool contains(const QString& key) const { return indexOfKey(key) >= 0; }
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<QByteArray> roles_;
    std::vector<Row> rows_;
};

} // namespace quorel::session
