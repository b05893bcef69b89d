#pragma once

#include "app/app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/library_controller.h"
#include "data/library_item.h"
#include "features/library/picker_folder.h"
#include "preview/preview_controller.h"

class QQmlEngine;

namespace quorel::features::library {

// What the library page works on, given once per window by the shell (or a test) before the
// page is built.
struct LibraryPageInputs {
    QPointer<data::LibraryController> library;
    // Absent when this device offers no local preview.
    QPointer<preview::PreviewController> preview;
    // The shell's play of one item (its whole group from it when grouped).
    std::function<QCoro::Task<void>(data::LibraryItem)> onPlay;
    // The shell's play of a list from `startIndex`.
    std::function<QCoro::Task<void>(std::vector<data::LibraryItem>, int startIndex)> onPlaylist;
    // Opens the media scan page with the import's target group; answers its result ("manual"
    // or none).
    std::function<QCoro::Task<std::optional<QString>>(std::optional<std::string> targetGroup)>
        openScanPage;
    // The native file picker; absent: the page's own file dialog.
    std::function<QCoro::Task<std::vector<QUrl>>()> pickFiles;
    // Where the page's own file dialog opens; absent: the home folder.
    PickerFolderSource pickerFolder;
};

// The inputs of one QML engine, with the session's answer to "may this device choose what the
// group plays" (the shell keeps it current); a child of the engine, made on first use.
class QUOREL_APP_EXPORT LibraryInputsHolder : public QObject {
    Q_OBJECT
public:
    static LibraryInputsHolder& of(QQmlEngine& engine);
    const LibraryPageInputs& inputs() const { return inputs_; }
    void set(LibraryPageInputs inputs);
    bool canSelectResources() const { return canSelectResources_; }
    void setCanSelectResources(bool value);

signals:
    void inputsChanged();
    void canSelectResourcesChanged();

private:
    explicit LibraryInputsHolder(QObject* parent) : QObject(parent) {}
    LibraryPageInputs inputs_;
    bool canSelectResources_ = false;
};

} // namespace quorel::features::library
