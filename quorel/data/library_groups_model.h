#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>
#include <QVector>

#include <string>
#include <vector>

namespace quorel::data {

class LibraryController;

// The library's groups as a list model for pickers: optional fixed entries first (such as
// "all" and "ungrouped"), then one row per group in sort order. Follows groupsChanged with row
// inserts, removals and data changes; it resets only when the order of the groups changes.
class LibraryGroupsModel : public QAbstractListModel {
    Q_OBJECT
    // Entries shown before the groups, each {value, name}.
    Q_PROPERTY(QVariantList leading READ leading WRITE setLeading NOTIFY leadingChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ValueRole = Qt::UserRole + 1, NameRole, IsGroupRole };

    explicit LibraryGroupsModel(QObject* parent = nullptr);

    // The controller must outlive the model or be set to null before it goes.
    void setLibrary(const LibraryController* library);

    QVariantList leading() const { return leading_; }
    void setLeading(const QVariantList& leading);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row showing `value` (a fixed entry's value or a group id), -1 when none does.
    Q_INVOKABLE int rowOf(const QString& value) const;
    Q_INVOKABLE QString valueAt(int row) const;
    Q_INVOKABLE QString nameAt(int row) const;

signals:
    void leadingChanged();
    void countChanged();

private:
    void _onGroupsChanged();

    QPointer<const LibraryController> library_;
    QMetaObject::Connection connection_;
    QVariantList leading_;
    // The group ids the rows show now.
    std::vector<std::string> ids_;
};

} // namespace quorel::data
