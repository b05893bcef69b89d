#include "app/components/picker_support.h"

#include <QFile>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariant>

namespace quorel::app {

namespace {

Q_LOGGING_CATEGORY(lcPickers, "quorel.pickers")

} // namespace

bool pickerCanOpen(QQmlEngine& engine, PickerKind kind) {
    const bool files = kind == PickerKind::files;
    const char* key = files ? "_quorel_file_picker" : "_quorel_folder_picker";
    const QVariant known = engine.property(key);
    if (known.isValid()) {
        return known.toBool();
    }
    // The implementation's module first: it brings the implementation's files.
    QQmlComponent module(&engine);
    module.setData(
        QByteArrayLiteral("import QtQml\nimport QtQuick.Dialogs.quickimpl\nQtObject {}\n"),
        QUrl(QStringLiteral("qrc:/quorel/picker-check.qml")));
    QString failure = module.isReady() ? QString() : module.errorString();
    // Then the very document Qt loads, through the engine's file selectors (the style's form);
    // compiled only, never created. A Qt that keeps it elsewhere is trusted on the module alone.
    const QString document =
        QStringLiteral("/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/") +
        (files ? QStringLiteral("FileDialog.qml") : QStringLiteral("FolderDialog.qml"));
    if (failure.isEmpty() && QFile::exists(u':' + document)) {
        QQmlComponent implementation(&engine, QUrl(QStringLiteral("qrc:") + document));
        if (!implementation.isReady()) {
            failure = implementation.errorString();
        }
    }
    if (!failure.isEmpty()) {
        qCWarning(lcPickers).noquote() << "The" << (files ? "file" : "folder")
                                       << "picker cannot be shown:" << failure.trimmed();
    }
    engine.setProperty(key, failure.isEmpty());
    return failure.isEmpty();
}

} // namespace quorel::app
