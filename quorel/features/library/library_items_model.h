#pragma once

#include "app/app_export.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

#include "data/library_controller.h"

namespace quorel::features::library {

// The page's filters: group ("all", "ungrouped" or a group id), category and title search.
struct LibraryFilter {
    QString group = QStringLiteral("all");
    QString category = QStringLiteral("all");
    QString query;

    bool operator==(const LibraryFilter&) const = default;
};

// Whether the item passes the category and title tests (any part of the title, any case).
QUOREL_APP_EXPORT bool passesCategoryAndTitle(const data::LibraryItem& item,
                                              const LibraryFilter& filter);
// The list's group test: a filter naming no existing group lists the ungrouped items.
QUOREL_APP_EXPORT bool passesListFilter(const data::LibraryController& library,
                                        const data::LibraryItem& item, const LibraryFilter& filter);
// The hidden-preview test: "all" passes every item, "ungrouped" the ungrouped ones, any other
// value the items of that group id.
QUOREL_APP_EXPORT bool passesPreviewFilter(const data::LibraryItem& item,
                                           const LibraryFilter& filter);
// The visible list: the base list (library order, or group order for a group) filtered.
QUOREL_APP_EXPORT std::vector<std::string> visibleIds(const data::LibraryController& library,
                                                      const LibraryFilter& filter);

// The visible rows of the library page. Follows the controller's typed signals with row
// inserts, removals, moves and data changes; only a filter change or a reload resets it, never
// a progress tick, a status change, an import or a removal (a reset would also scroll the list
// back to the top).
class QUOREL_APP_EXPORT LibraryItemsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StatusRole,
        StatusLabelRole,
        CategoryRole,
        HasCopyRole,
        BusyRole,
        ErrorRole,
        DurationColumnRole,
        DesktopSubtitleRole,
        ColumnSubtitleRole,
        MobileSummaryRole,
        GroupedRole,
    };

    explicit LibraryItemsModel(QObject* parent = nullptr);

    // The controller must outlive the model or be cleared first.
    void setLibrary(const data::LibraryController* library);
    void setFilter(const LibraryFilter& filter);
    const LibraryFilter& filter() const { return filter_; }
    const std::vector<std::string>& ids() const { return ids_; }
    // The visible row of the id, -1 when it is not shown.
    int rowOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Resets seen since the model was made (for the structural checks).
    int resets() const { return resets_; }

signals:
    void countChanged();

private:
    bool _passes(const data::LibraryItem& item) const;
    // The sort key of a shown item: its library index, or its place in the shown group.
    int _key(const std::string& id) const;
    bool _groupOrdered() const;
    void _reload();
    // Brings the rows to `next` with removals, moves and inserts.
    void _sync(const std::vector<std::string>& next);
    void _insertSorted(const std::string& id);
    void _removeRow(int row);
    void _onInserted(const QString& id);
    void _onReplaced(const QString& id);
    void _onRemoved(const QString& id);
    void _onRegrouped(const QStringList& ids);
    void _onGroupsChanged();

    QPointer<const data::LibraryController> library_;
    std::vector<QMetaObject::Connection> connections_;
    LibraryFilter filter_;
    std::vector<std::string> ids_;
    int resets_ = 0;
};

} // namespace quorel::features::library
