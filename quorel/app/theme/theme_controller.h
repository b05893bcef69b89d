#pragma once

#include "app/app_export.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/theme/quorel_theme.h"
#include "app/theme/theme_mode.h"

class QVariantAnimation;

class QQmlEngine;
class QJSEngine;

namespace quorel::app {

class Preferences;

// The theme the screens draw with. Inputs are the theme mode, the accent, the system's
// brightness and the layout (mobile below the breakpoint). A change of the colours is
// interpolated over 200 ms; text styles and control defaults switch at once.
class QUOREL_APP_EXPORT ThemeController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    // Every colour role by name, plus the mixed colours primaryTint, errorTint, scrollThumb and
    // sliderTrack.
    Q_PROPERTY(QQmlPropertyMap* colors READ colors CONSTANT)
    // Style name -> {pixelSize, weight, letterSpacing, lineHeight (pixels)}.
    Q_PROPERTY(QVariantMap text READ text NOTIFY themeChanged)
    Q_PROPERTY(QVariantMap metrics READ metrics NOTIFY themeChanged)
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
    Q_PROPERTY(bool mobile READ mobile NOTIFY themeChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    // [{name, label, color}] in enumeration order.
    Q_PROPERTY(QVariantList accents READ accents CONSTANT)

public:
    static constexpr int kInterpolationMs = 200;

    // Not default-constructible, so that QML takes the window's instance from create().
    explicit ThemeController(QObject* parent);
    ~ThemeController() override;

    void setThemeMode(ThemeMode mode);
    void setAccent(ThemeAccent accent);
    void setSystemDark(bool dark);
    void setMobile(bool mobile);
    // Takes the mode and the accent from `preferences` now and whenever they change.
    void follow(Preferences* preferences);

    // The theme being moved to (or shown, when no interpolation runs).
    const Theme& target() const { return target_; }
    // The colours on screen right now.
    const ColorScheme& shownColors() const { return shown_; }

    QQmlPropertyMap* colors() const { return colors_; }
    QVariantMap text() const;
    QVariantMap metrics() const;
    QStringList fontFamilies() const;
    bool dark() const { return target_.brightness == Brightness::dark; }
    bool mobile() const { return target_.mobile; }
    bool animating() const;
    QVariantList accents() const;

    // The accent picker's arithmetic for QML: {minOptionWidth, perRow, optionWidth}.
    Q_INVOKABLE QVariantMap pickerLayout(double availableWidth, double labelWidth) const;

    // The one instance of the engine's window (see SharedUi).
    static ThemeController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

signals:
    void themeChanged();
    void animatingChanged();

private:
    void rebuild();
    void showColors(const ColorScheme& colors);
    void step(double t);

    ThemeMode mode_ = ThemeMode::system;
    ThemeAccent accent_ = ThemeAccent::forest;
    bool systemDark_ = false;
    bool mobile_ = false;
    Theme target_;
    ColorScheme from_;
    ColorScheme shown_;
    QQmlPropertyMap* colors_;
    QVariantAnimation* animation_;
    QPointer<Preferences> preferences_;
};

} // namespace quorel::app
