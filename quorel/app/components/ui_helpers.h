#pragma once

#include "app/app_export.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quorel::app {

// The shared helpers and layout constants, for QML (singleton "Ui"). Pure; never throws.
class QUOREL_APP_EXPORT UiHelpers : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Ui)
    QML_SINGLETON
    Q_PROPERTY(double layoutBreakpoint READ layoutBreakpoint CONSTANT)
    Q_PROPERTY(double sideColumnWidth READ sideColumnWidth CONSTANT)
    Q_PROPERTY(double columnGap READ columnGap CONSTANT)
    Q_PROPERTY(double headingBreakpoint READ headingBreakpoint CONSTANT)
    Q_PROPERTY(double pageContentWidth READ pageContentWidth CONSTANT)
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)
    // Icon name -> the one-character text that draws it in iconFont.
    Q_PROPERTY(QVariantMap icons READ icons CONSTANT)

public:
    // Not default-constructible, so that QML takes the window's instance from create().
    explicit UiHelpers(QObject* parent);

    double layoutBreakpoint() const;
    double sideColumnWidth() const;
    double columnGap() const;
    double headingBreakpoint() const;
    double pageContentWidth() const;
    QString iconFont() const;
    QVariantMap icons() const { return icons_; }

    Q_INVOKABLE bool isMobileLayout(double windowWidth) const noexcept;
    Q_INVOKABLE bool headingInOneRow(double availableWidth) const noexcept;
    Q_INVOKABLE bool columnsSideBySide(double availableWidth, double breakpoint) const noexcept;
    Q_INVOKABLE QString formatDuration(double milliseconds) const;
    // The page content's left edge and width inside a page area `areaWidth` wide.
    Q_INVOKABLE double pageContentX(double areaWidth, bool mobile) const noexcept;
    Q_INVOKABLE double pageContentWidthIn(double areaWidth, bool mobile) const noexcept;
    // A menu or list opened from `anchor` (window coordinates) inside a window of `window`:
    // {x, y, height, above} (see placePopup).
    Q_INVOKABLE QVariantMap popupPlacement(const QRectF& anchor, const QSizeF& size,
                                           const QSizeF& window, bool alignRight) const;
    // The space above a page's content (and below it, at the end of the scroll).
    Q_INVOKABLE double pageTopMargin(bool mobile) const noexcept;

    // The one instance of the engine's window (see SharedUi).
    static UiHelpers* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

private:
    QVariantMap icons_;
};

} // namespace quorel::app
