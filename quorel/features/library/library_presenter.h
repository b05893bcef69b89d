#pragma once

#include "app/app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQmlPropertyMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <unordered_set>

#include "data/library_groups_model.h"
#include "features/library/library_inputs.h"
#include "features/library/library_items_model.h"
#include "features/library/library_scan_route.h"

namespace quorel::app {
class TransientMessages;
}

namespace quorel::features::library {

// The library page's state, texts and actions: the filters, the batch selection, the visible
// rows, the group picker, the play and import requests, the rows' actions and the inline
// preview. Made by the page's QML; it takes the window's inputs (LibraryInputsHolder) and
// message host when the page is built. Dialogs and menus are the page's: each request signal
// carries the ids it acts on, captured when it opens, so a reused row never redirects an action.
class QUOREL_APP_EXPORT LibraryPresenter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(quorel::features::library::LibraryItemsModel* rows READ rows CONSTANT)
    Q_PROPERTY(quorel::data::LibraryGroupsModel* groups READ groups CONSTANT)
    Q_PROPERTY(QString groupFilter READ groupFilter NOTIFY filtersChanged)
    Q_PROPERTY(QString category READ category NOTIFY filtersChanged)
    Q_PROPERTY(QString query READ query NOTIFY filtersChanged)
    // The group picker's shown value and whether a group is selected.
    Q_PROPERTY(QString pickerValue READ pickerValue NOTIFY filtersChanged)
    Q_PROPERTY(bool groupSelected READ groupSelected NOTIFY filtersChanged)
    Q_PROPERTY(bool managing READ managing NOTIFY selectionChanged)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    // Each with its own notify: a conversion tick re-evaluates only the converting row's bar.
    Q_PROPERTY(int itemCount READ itemCount NOTIFY itemCountChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(double conversionProgress READ conversionProgress NOTIFY conversionProgressChanged)
    Q_PROPERTY(bool canSelectResources READ canSelectResources NOTIFY inputsChanged)
    Q_PROPERTY(bool previewPresent READ previewPresent NOTIFY inputsChanged)
    Q_PROPERTY(bool previewAllowed READ previewAllowed NOTIFY previewChanged)
    Q_PROPERTY(bool playRunning READ playRunning NOTIFY playRunningChanged)
    Q_PROPERTY(QString playListLabel READ playListLabel NOTIFY filtersChanged)
    // The page's own full-window scan page (when the inputs bring no opener) and its target.
    Q_PROPERTY(bool scanPageOpen READ scanPageOpen NOTIFY scanPageChanged)
    Q_PROPERTY(QString scanGroupId READ scanGroupId NOTIFY scanPageChanged)
    Q_PROPERTY(bool playListEnabled READ playListEnabled NOTIFY playListChanged)
    Q_PROPERTY(QString previewKey READ previewKey NOTIFY previewChanged)
    // idle, loading, paused, playing, completed or failed.
    Q_PROPERTY(QString previewState READ previewState NOTIFY previewChanged)
    Q_PROPERTY(double previewPositionMs READ previewPositionMs NOTIFY previewChanged)
    Q_PROPERTY(double previewDurationMs READ previewDurationMs NOTIFY previewChanged)
    Q_PROPERTY(QString previewError READ previewError NOTIFY previewChanged)
    // The user's text scaling (1 = normal); the shell passes it on.
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    // One object for the page's lifetime: bindings read its entries without building a map.
    Q_PROPERTY(QQmlPropertyMap* texts READ texts CONSTANT)
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)

public:
    static constexpr int kUnreadableMessageMs = 4000;

    explicit LibraryPresenter(QObject* parent = nullptr);
    ~LibraryPresenter() override;

    // For C++ owners and tests: the same as what componentComplete takes from the engine.
    void attach(LibraryPageInputs inputs, app::TransientMessages* messages,
                LibraryInputsHolder* holder = nullptr);

    LibraryItemsModel* rows() { return &rows_; }
    data::LibraryGroupsModel* groups() { return &groups_; }
    QString groupFilter() const { return filter_.group; }
    QString category() const { return filter_.category; }
    QString query() const { return filter_.query; }
    QString pickerValue() const;
    bool groupSelected() const;
    bool managing() const { return managing_; }
    QStringList selectedIds() const;
    // For rows: reads no list (the selection can hold every item).
    Q_INVOKABLE bool isSelected(const QString& id) const;
    int selectedCount() const { return static_cast<int>(selected_.size()); }
    int itemCount() const;
    bool importing() const;
    double conversionProgress() const;
    bool canSelectResources() const;
    bool previewPresent() const { return inputs_.preview != nullptr; }
    bool previewAllowed() const;
    bool playRunning() const { return playRunning_; }
    QString playListLabel() const;
    bool scanPageOpen() const { return scanRoute_ != nullptr; }
    QString scanGroupId() const { return scanGroupId_; }
    bool playListEnabled() const;
    QString previewKey() const;
    QString previewState() const;
    double previewPositionMs() const;
    double previewDurationMs() const;
    QString previewError() const;
    double textScale() const { return textScale_; }
    void setTextScale(double scale);
    QQmlPropertyMap* texts() const { return texts_; }
    QVariantList categories() const;

    // Filters.
    Q_INVOKABLE void chooseGroup(const QString& value);
    Q_INVOKABLE void chooseCategory(const QString& value);
    Q_INVOKABLE void search(const QString& text);
    // Batch management.
    Q_INVOKABLE void toggleManaging();
    Q_INVOKABLE void setSelected(const QString& id, bool selected);
    Q_INVOKABLE void selectAllVisible();
    Q_INVOKABLE void moveSelected();
    // Play.
    Q_INVOKABLE void playList();
    Q_INVOKABLE void playItem(const QString& id);
    // Rows.
    Q_INVOKABLE QVariantMap rowActions(const QString& status, bool mobile) const;
    Q_INVOKABLE bool columnMode(double width) const;
    Q_INVOKABLE bool readyLineIndented(double width) const;
    Q_INVOKABLE QVariantList itemMenu(const QString& id) const;
    Q_INVOKABLE void chooseItemMenu(const QString& id, const QString& value);
    Q_INVOKABLE void runStatusAction(const QString& id, const QString& action);
    Q_INVOKABLE void confirmRemove(const QString& id);
    // Groups.
    Q_INVOKABLE QVariantList groupMenu() const;
    Q_INVOKABLE void chooseGroupMenu(const QString& value);
    // The move dialog's options, "未分组" first; the group that every one of `ids` is in now (or
    // "未分组" when none is in a group) is marked current, none when they are in different ones.
    Q_INVOKABLE QVariantList moveOptions(const QStringList& ids) const;
    Q_INVOKABLE void moveTo(const QStringList& ids, const QString& groupValue);
    // Saves the group dialog's name: "" when it closed, else the text shown under the field.
    Q_INVOKABLE QString saveGroup(const QString& groupId, const QString& name);
    Q_INVOKABLE void confirmDeleteGroup(const QString& groupId);
    // Imports.
    Q_INVOKABLE void startImport();
    Q_INVOKABLE void chooseImport(const QString& choice);
    Q_INVOKABLE void importPicked(const QList<QUrl>& urls);
    // The page's file dialog could not be shown: says so in a transient message.
    Q_INVOKABLE void pickerFailed();
    // The page's scan page ended with `result` ("" or "manual").
    Q_INVOKABLE void scanPageFinished(const QString& result);
    // Preview.
    Q_INVOKABLE QVariantMap previewButton(const QString& id, const QString& status) const;
    Q_INVOKABLE void previewToggle(const QString& id);
    Q_INVOKABLE void previewRestart(const QString& id);
    Q_INVOKABLE void previewSeek(double positionMs);
    Q_INVOKABLE void previewStop();
    // The strip's duration: the preview's when known, else the item's stored one, else 0.
    Q_INVOKABLE double previewDurationFor(const QString& id) const;

    // Awaitable forms for C++ callers and tests; they never fail (failures become messages).
    QCoro::Task<void> playListTask();
    QCoro::Task<void> playItemTask(QString id);
    QCoro::Task<void> moveToTask(QStringList ids, QString groupValue);
    QCoro::Task<void> importTask();
    QCoro::Task<void> chooseImportTask(QString choice);
    QCoro::Task<void> importPickedTask(QList<QUrl> urls);
    QCoro::Task<void> confirmRemoveTask(QString id);
    QCoro::Task<void> changeFiltersTask(LibraryFilter filter, bool clearSelection);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void filtersChanged();
    void selectionChanged();
    void itemCountChanged();
    void importingChanged();
    void conversionProgressChanged();
    void inputsChanged();
    void previewChanged();
    void playRunningChanged();
    void playListChanged();
    void textScaleChanged();
    void scanPageChanged();
    // Page-level dialogs, each with the targets it was opened for.
    void importChoicesRequested();
    // The page's own file dialog, to open in `folder`.
    void pickFilesRequested(const QUrl& folder);
    void moveDialogRequested(const QStringList& ids, const QString& title,
                             const QVariantList& options);
    void groupDialogRequested(const QString& groupId, const QString& title, const QString& name);
    void deleteGroupRequested(const QString& groupId, const QString& title, const QString& text);
    void removeRequested(const QString& id, const QString& title, const QString& text);
    void detailsRequested(const QString& id, const QString& title, const QString& text);

private:
    using Action = std::function<QCoro::Task<void>()>;
    QCoro::Task<void> _report(Action action);
    void _run(const char* what, Action action);
    QCoro::Task<void> _stopHiddenPreview();
    QCoro::Task<void> _manualImport();
    QCoro::Task<std::optional<QString>> _showScanPage(std::optional<std::string> targetGroup);
    QCoro::Task<void> _playList();
    QCoro::Task<void> _playItem(std::string id);
    void _applyFilter(const LibraryFilter& filter, bool clearSelection);
    void _clearSelection();
    void _onItemRemoved(const QString& id);
    std::vector<data::LibraryItem> _playListItems() const;
    const data::LibraryItem* _item(const QString& id) const;
    void _connect();
    void _onProgressChanged();
    // Marks a play request running around `play`; rethrows its failure.
    QCoro::Task<void> _runPlay(Action play);

    LibraryPageInputs inputs_;
    QPointer<app::TransientMessages> messages_;
    QPointer<LibraryInputsHolder> holder_;
    std::vector<QMetaObject::Connection> connections_;
    LibraryItemsModel rows_;
    data::LibraryGroupsModel groups_;
    LibraryFilter filter_;
    bool managing_ = false;
    // In insertion order, with a set for lookups.
    std::vector<std::string> selectedOrder_;
    std::unordered_set<std::string> selected_;
    bool playRunning_ = false;
    double textScale_ = 1.0;
    // What the page last heard, so a tick that changes nothing else notifies nothing else.
    bool importingShown_ = false;
    double progressShown_ = 0;
    QQmlPropertyMap* texts_;
    QPointer<LibraryScanRoute> scanRoute_;
    QString scanGroupId_;
};

} // namespace quorel::features::library
