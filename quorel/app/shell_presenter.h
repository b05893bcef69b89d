#pragma once
// The shell's state and actions: the page shown (and the preview rule when leaving the
// library), the header's status, the device's role, the banner, each new library notice shown
// once as a transient message, play requests turned into play queues, and the full-page route
// of the media scan page.
#include "app_export.h"
#include "data/library_item.h"
#include "session/completion.h"
#include "shell_inputs.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace quorel::app {

class TransientMessages;

class QUOREL_APP_EXPORT ShellPresenter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int pageIndex READ pageIndex NOTIFY pageIndexChanged)
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY sessionChanged)
    Q_PROPERTY(bool statusBusy READ statusBusy NOTIFY sessionChanged)
    Q_PROPERTY(bool inGroup READ inGroup NOTIFY sessionChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY sessionChanged)
    Q_PROPERTY(QString roleText READ roleText NOTIFY sessionChanged)
    Q_PROPERTY(QString bannerKind READ bannerKind NOTIFY sessionChanged)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY sessionChanged)
    Q_PROPERTY(bool previewAllowed READ previewAllowed NOTIFY sessionChanged)
    // The layout the shell shows; the window's theme follows it.
    Q_PROPERTY(bool mobile READ mobile WRITE setMobile NOTIFY mobileChanged)
    // The media scan page covers the shell while open.
    Q_PROPERTY(bool scanOpen READ scanOpen NOTIFY scanChanged)
    Q_PROPERTY(QString scanGroupId READ scanGroupId NOTIFY scanChanged)

public:
    explicit ShellPresenter(QObject* parent = nullptr);
    ~ShellPresenter() override;

    // For C++ owners and tests: what componentComplete takes from the engine.
    void attach(ShellInputs inputs, TransientMessages* messages);

    int pageIndex() const { return pageIndex_; }
    QVariantList pages() const;
    QString statusText() const;
    bool statusBusy() const;
    bool inGroup() const;
    QString deviceName() const;
    QString roleText() const;
    QString bannerKind() const;
    QString bannerText() const;
    bool previewAllowed() const;
    bool mobile() const { return mobile_; }
    void setMobile(bool mobile);
    bool scanOpen() const { return scanOpen_; }
    QString scanGroupId() const { return scanGroupId_; }

    // Leaving the library page stops the preview; selecting the shown page only redraws.
    Q_INVOKABLE void selectPage(int index);
    Q_INVOKABLE void selectLibrary() { selectPage(1); }
    Q_INVOKABLE void clearNotice();
    // The screen of a page; a stand-in when this build has none.
    Q_INVOKABLE QString pageUrl(int index) const;
    // The library page scrolls itself (one list view); the others sit in a scrolling column.
    Q_INVOKABLE bool scrollsItself(int index) const;

    // The library page's play of one item (its whole group from it when grouped) and of a list;
    // failures reach the caller, which reports them.
    QCoro::Task<> playItem(data::LibraryItem item);
    QCoro::Task<> playItems(std::vector<data::LibraryItem> items, int startIndex);

    // Shows the scan page with the import's target group; answers its result ("manual" or
    // none) once it closes. While it is open a second request answers none at once.
    QCoro::Task<std::optional<QString>> openScanPage(std::optional<std::string> targetGroup);
    // The scan page's `finished`: "" or "manual".
    Q_INVOKABLE void finishScan(const QString& result);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void pageIndexChanged();
    void sessionChanged();
    void mobileChanged();
    void scanChanged();

private:
    static QCoro::Task<> playOne(QPointer<ShellPresenter> self, ShellInputs inputs,
                                 data::LibraryItem item);
    static QCoro::Task<> playList(QPointer<ShellPresenter> self, ShellInputs inputs,
                                  std::vector<data::LibraryItem> items, int startIndex);
    void onLibraryChanged();
    void setPage(int index);

    ShellInputs inputs_;
    QPointer<TransientMessages> messages_;
    int pageIndex_ = 0;
    bool mobile_ = false;
    bool scanOpen_ = false;
    QString scanGroupId_;
    std::optional<session::Completion<std::optional<QString>>> scanClosed_;
    std::optional<QString> lastLibraryNotice_;
    QMetaObject::Connection sessionConnection_;
    QMetaObject::Connection libraryConnection_;
};

} // namespace quorel::app
