/*
 * Sets up the process-wide look before any QML loads and gives each QML engine the file selector
 * that picks the style's forms of QML files. installApplicationLook sets the application font from
 * the family list, the Material style and Qt's translations, only once. installStyleSelector adds
 * at most one selector per engine.
 */
#include "application_look.h"

#include "qt_translations.h"

#include <QDebug>
#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QQuickStyle>

namespace quorel::app {

QStringList applicationFontFamilies() {
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"),
            QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};
}

QString iconFontFamily() {
    return QStringLiteral("Material Icons");
}

void installApplicationLook() {
    // Function-local flag: every call after the first returns at once.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    QFont font = QGuiApplication::font();
    font.setFamilies(applicationFontFamilies());
    // QML controls inherit this font; they never name a family themselves.
    QGuiApplication::setFont(font);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (const QString missing = installQtTranslations(); !missing.isEmpty()) {
        qWarning().noquote() << "Qt's own dialog texts stay in English:" << missing;
    }
}

void installStyleSelector(QQmlEngine& engine) {
    // Only direct children count, so a selector set up elsewhere in the engine's tree does not
    // stop this one.
    if (engine.findChild<QQmlFileSelector*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    // The engine is both the selector's engine and its parent, so it deletes the selector.
    new QQmlFileSelector(&engine, &engine);
}

} // namespace quorel::app
