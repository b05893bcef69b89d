#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quorel::app {

// Loads the zh_CN catalogues of qtbase and qtdeclarative from Qt's translations folder, once per
// process. The static flag and message make every later call return the first call's result. Each
// catalogue gets its own translator parented to the application. If a load or install fails, that
// translator is deleted and the catalogue's name is added to the returned message.
QString installQtTranslations() {
    static bool installed = false;
    static QString missing;
    if (installed) {
        return missing;
    }
    installed = true;
    // The interface is Chinese only: the system's locale does not choose the language.
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList absent;
    for (const QString& catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        // Parented to the application instance, so an installed translator lasts as long as the
        // application does.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(chinese, catalogue, QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            continue;
        }
        delete translator;
        absent << catalogue;
    }
    if (!absent.isEmpty()) {
        missing = QStringLiteral("no zh_CN translation of %1 in %2")
                      .arg(absent.join(QStringLiteral(", ")), folder);
    }
    return missing;
}

} // namespace quorel::app
