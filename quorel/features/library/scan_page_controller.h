#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "app/app_export.h"
#include "data/media_scan_entry.h"
#include "features/library/scan_entries_model.h"
#include "features/library/scan_page_inputs.h"
#include "preview/scan_preview_controller.h"

namespace quorel::app {
class TransientMessages;
}

namespace quorel::features::library {

// The media scan page's state and actions. It walks the folders through its own source, merges
// each batch into the entries model, keeps the ticks, imports the chosen entries through the
// library into the chosen group and reports the summary, previews audio entries through a scan
// preview of its own, and opens or reveals an entry through the shell. Generation counters make
// every stale asynchronous step give up. Made by the page's QML; it takes the window's inputs
// (ScanPageInputsHolder) and message host when the page is built, or `attach` in C++.
class QUOREL_APP_EXPORT ScanPageController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The library page's selected group, the first target of the import; read once.
    Q_PROPERTY(QString initialGroupId READ initialGroupId WRITE setInitialGroupId NOTIFY changed)
    // Whether this device may preview now (in no group and not joining one); live.
    Q_PROPERTY(bool previewAllowed READ previewAllowed WRITE setPreviewAllowed NOTIFY changed)
    Q_PROPERTY(quorel::features::library::ScanEntriesModel* entries READ entries CONSTANT)
    Q_PROPERTY(quorel::preview::ScanPreviewController* preview READ preview NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool importing READ importing NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
    Q_PROPERTY(bool canPop READ canPop NOTIFY changed)
    Q_PROPERTY(bool resumed READ resumed NOTIFY changed)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY countsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(QStringList folderErrors READ folderErrors NOTIFY changed)
    Q_PROPERTY(QString folderErrorsTitle READ folderErrorsTitle NOTIFY changed)
    Q_PROPERTY(QStringList extraFolders READ extraFolders NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(int chosenCount READ chosenCount NOTIFY changed)
    Q_PROPERTY(QString chosenText READ chosenText NOTIFY changed)
    // [{value, label}]: "未分组" (value "") and every group of the library in order.
    Q_PROPERTY(QVariantList groupOptions READ groupOptions NOTIFY groupsChanged)
    // The option shown: the target group when it still exists, else "未分组" (0).
    Q_PROPERTY(int groupIndex READ groupIndex NOTIFY groupsChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(bool canPreview READ canPreview NOTIFY changed)
    Q_PROPERTY(bool canOpenExternally READ canOpenExternally NOTIFY changed)
    Q_PROPERTY(qint64 importDone READ importDone NOTIFY changed)
    Q_PROPERTY(qint64 importTotal READ importTotal NOTIFY changed)
    Q_PROPERTY(QString importName READ importName NOTIFY changed)
    Q_PROPERTY(QString importProgressText READ importProgressText NOTIFY changed)
    // The entry the shared player previews for this page, with its state (PreviewState).
    Q_PROPERTY(QString previewKey READ previewKey NOTIFY changed)
    Q_PROPERTY(int previewState READ previewState NOTIFY changed)
    // The question before leaving during an import is on screen.
    Q_PROPERTY(bool confirmingClose READ confirmingClose NOTIFY changed)

public:
    explicit ScanPageController(QObject* parent = nullptr);
    ~ScanPageController() override;

    // For C++ owners and tests: the same as what componentComplete takes from the engine.
    void attach(ScanPageInputs inputs, app::TransientMessages* messages);

    QString initialGroupId() const { return initialGroupId_; }
    void setInitialGroupId(const QString& id);
    bool previewAllowed() const { return previewAllowed_; }
    void setPreviewAllowed(bool allowed);
    ScanEntriesModel* entries() { return &entries_; }
    preview::ScanPreviewController* preview();
    bool scanning() const { return scanning_; }
    bool importing() const { return importing_; }
    bool closing() const { return closing_; }
    bool canPop() const { return canPop_; }
    bool resumed() const { return resumed_; }
    QString category() const { return entries_.category(); }
    QString query() const { return entries_.query(); }
    QString sort() const { return entries_.sort(); }
    void setCategory(const QString& category);
    void setQuery(const QString& query);
    void setSort(const QString& sort);
    int count() const { return entries_.count(); }
    QString countText() const;
    QString emptyTitle() const;
    QString errorText() const { return error_.value_or(QString()); }
    QString resultText() const { return result_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    QStringList folderErrors() const { return folderErrors_; }
    QString folderErrorsTitle() const;
    QStringList extraFolders() const { return extraFolders_; }
    int selectedCount() const { return entries_.selectedCount(); }
    int chosenCount() const { return entries_.chosenCount(); }
    QString chosenText() const;
    QVariantList groupOptions() const;
    int groupIndex() const;
    const std::optional<std::string>& groupId() const { return groupId_; }
    bool canAdd() const;
    bool canPreview() const;
    bool canOpenExternally() const;
    qint64 importDone() const;
    qint64 importTotal() const;
    QString importName() const;
    QString importProgressText() const;
    QString previewKey() const;
    int previewState() const;
    bool confirmingClose() const { return confirming_; }

    // The first scan, once the page has been drawn (asks for permission).
    Q_INVOKABLE void opened();
    Q_INVOKABLE void scan();
    Q_INVOKABLE void stopScan();
    Q_INVOKABLE void addFolder(const QString& path);
    Q_INVOKABLE void removeFolder(const QString& path);
    // "添加文件夹": asks the page for its folder dialog (folderDialogRequested), or sets the error
    // notice when the dialog cannot be shown.
    Q_INVOKABLE void pickFolder();
    // The folder dialog's answer (a local file URL).
    Q_INVOKABLE void addFolderUrl(const QUrl& folder);
    // A failure of the folder dialog.
    Q_INVOKABLE void folderDialogFailed();
    Q_INVOKABLE void setTicked(const QString& key, bool ticked);
    Q_INVOKABLE void selectVisible(bool invert);
    Q_INVOKABLE void clearSelection();
    // Every choice of the group menu, the same one again included ("" = 未分组).
    Q_INVOKABLE void chooseGroup(const QString& value);
    Q_INVOKABLE void add();
    Q_INVOKABLE void stopImport();
    // Leaves the page with `result` ("" or "manual"), asking first during an import.
    Q_INVOKABLE void close(const QString& result = QString());
    Q_INVOKABLE void answerClose(bool stopAndReturn);
    Q_INVOKABLE void playPreview(const QString& key);
    // The entry a row's menu acts on is the one shown when the menu opened.
    Q_INVOKABLE void captureMenuEntry(const QString& key);
    Q_INVOKABLE void runMenuAction(const QString& action);
    // The strip's offer to open the entry it shows.
    Q_INVOKABLE void openPreviewed();
    // Texts of the screen, by name.
    Q_INVOKABLE QString sizeText(qint64 bytes) const;

    // The same steps, awaitable (none of them fails).
    QCoro::Task<> scanTask(bool requestPermission = false);
    QCoro::Task<> stopScanTask();
    QCoro::Task<> pickFolderTask();
    QCoro::Task<> addTask();
    QCoro::Task<> closeTask(QString result = QString());
    QCoro::Task<> answerCloseTask(bool stopAndReturn);
    QCoro::Task<> playPreviewTask(data::MediaScanEntry entry);
    QCoro::Task<> sourceActionTask(data::MediaScanEntry entry, QString action);
    // The entry captured by the last opened menu.
    const std::optional<data::MediaScanEntry>& menuEntry() const { return menuEntry_; }

    void setLifecycleState(int state);
    // Stops everything the page started; the destructor does it too.
    void dispose();
    bool disposed() const { return disposed_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    // The count of entries found changed; comes with every `changed` too, and alone after a
    // batch that changed nothing else.
    void countsChanged();
    // The group choice's options or the option it shows changed.
    void groupsChanged();
    // Leave the page with this result; emitted at most once.
    void finished(const QString& result);
    // Open the folder dialog in `folder`.
    void folderDialogRequested(const QUrl& folder);

private:
    struct PreviewSnapshot {
        QString key;
        int state = 0;
        QString error;
        bool allowed = false;
        bool operator==(const PreviewSnapshot&) const = default;
    };

    std::shared_ptr<ScanPageSource> _source();
    ScanSourceActions* _actions();
    void _takeBatch(data::MediaScanBatch batch);
    QCoro::Task<> _performImport(std::vector<data::MediaScanEntry> chosen);
    QCoro::Task<> _leave(QString result);
    QCoro::Task<> _stopPreview();
    void _disconnectLibrary();
    void _updateGroups();
    void _onPreviewChanged();
    void _showMessage(const QString& text);
    PreviewSnapshot _snapshot();

    ScanPageInputs inputs_;
    QPointer<app::TransientMessages> messages_;
    ScanEntriesModel entries_;
    std::shared_ptr<ScanPageSource> source_;
    std::unique_ptr<ScanSourceActions> actions_;
    std::unique_ptr<preview::ScanPreviewController> preview_;
    bool previewMade_ = false;
    QString initialGroupId_;
    std::optional<std::string> groupId_;
    bool previewAllowed_ = true;
    std::optional<QString> error_;
    std::optional<QString> result_;
    QStringList extraFolders_;
    QStringList folderErrors_;
    bool scanning_ = false;
    // While a batch is merged, its count signals wait for the one `changed` after it.
    bool takingBatch_ = false;
    bool importing_ = false;
    bool canPop_ = false;
    bool closing_ = false;
    bool stopRequested_ = false;
    bool resumed_ = true;
    bool confirming_ = false;
    bool finished_ = false;
    bool opened_ = false;
    bool disposed_ = false;
    QString pendingResult_;
    int64_t scanGeneration_ = 0;
    int64_t actionGeneration_ = 0;
    std::optional<QFuture<void>> importFuture_;
    std::optional<PreviewSnapshot> previewSnapshot_;
    std::optional<data::MediaScanEntry> menuEntry_;
    QVariantList shownGroups_;
    int shownGroupIndex_ = -1;
    std::vector<QMetaObject::Connection> libraryConnections_;
    QMetaObject::Connection lifecycleConnection_;
    QMetaObject::Connection previewConnection_;
};

} // namespace quorel::features::library
