#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include "app/app_export.h"
#include "features/library/picker_folder.h"
#include "features/library/scan_page_source.h"

class QQmlEngine;

namespace quorel::data {
class LibraryController;
}
namespace quorel::preview {
class PreviewController;
}
namespace quorel::toolkit {
class Lifecycle;
}

namespace quorel::features::library {

// What the scan page works on, given once per window by the start-up (or a test) before a page
// is built. Each page makes its own source and actions on first use.
struct ScanPageInputs {
    QPointer<data::LibraryController> library;
    // The library's data folder, which the scan never enters.
    std::string dataFolder;
    std::function<std::shared_ptr<ScanPageSource>()> makeSource;
    std::function<std::unique_ptr<ScanSourceActions>()> makeActions;
    // The shared preview, when this device has one.
    QPointer<preview::PreviewController> preview;
    // The application's lifecycle; without one the page counts as always in the foreground.
    QPointer<toolkit::Lifecycle> lifecycle;
    // Where the folder dialog opens; absent: the home folder.
    PickerFolderSource pickerFolder;
};

// The inputs of one QML engine; a child of the engine, made on first use.
class QUOREL_APP_EXPORT ScanPageInputsHolder : public QObject {
    Q_OBJECT
public:
    static ScanPageInputsHolder& of(QQmlEngine& engine);
    const ScanPageInputs& inputs() const { return inputs_; }
    void set(ScanPageInputs inputs) { inputs_ = std::move(inputs); }

private:
    explicit ScanPageInputsHolder(QObject* parent) : QObject(parent) {}
    ScanPageInputs inputs_;
};

} // namespace quorel::features::library
