/*
 * Turns the mode, accent, system brightness and layout inputs into a Theme and publishes it to
 * QML. Each setter stores a changed input and calls rebuild. rebuild computes the new target theme
 * and emits themeChanged. If the colour scheme differs, it also restarts an animation from the
 * colours currently shown. The animation's 0..1 value drives step, which writes blended colours
 * through showColors into the shared property map. Text styles and metrics are built from target_
 * on each read, so they switch at once.
 */
#include "app/theme/theme_controller.h"

#include <QQmlPropertyMap>
#include <QVariantAnimation>

#include "app/application_look.h"
#include "app/components/qml_boundary.h"
#include "app/theme/colour_mix.h"
#include "app/theme/preferences.h"
#include "app/theme/theme_color_picker_layout.h"

namespace quorel::app {

namespace {

// The value is read in the QRgb layout, 0xAARRGGBB.
QColor toColor(uint32_t argb) {
    return QColor::fromRgba(argb);
}

// Expands to one lerpColor assignment per role in QUOREL_COLOR_ROLES, so every role is blended by
// the same fraction t.
ColorScheme lerpScheme(const ColorScheme& from, const ColorScheme& to, double t) {
    ColorScheme out;
#define QUOREL_LERP_ROLE(name) out.name = lerpColor(from.name, to.name, t);
    QUOREL_COLOR_ROLES(QUOREL_LERP_ROLE)
#undef QUOREL_LERP_ROLE
    return out;
}

} // namespace

ThemeController::ThemeController(QObject* parent)
    : QObject(parent), colors_(new QQmlPropertyMap(this)), animation_(new QVariantAnimation(this)) {
    // Each animated value between 0.0 and 1.0 feeds step. Each state change (running, stopped)
    // emits animatingChanged for the animating property.
    animation_->setDuration(kInterpolationMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { step(value.toDouble()); });
    connect(animation_, &QAbstractAnimation::stateChanged, this,
            [this] { emit animatingChanged(); });
    // Starts on a light theme, shown at once without animation. This matches what rebuild would
    // choose for the defaults, since mode_ is system and systemDark_ is false.
    target_ = quorelTheme(Brightness::light, accent_, mobile_);
    showColors(target_.colors);
}

ThemeController::~ThemeController() = default;

void ThemeController::setThemeMode(ThemeMode mode) {
    // An unchanged value returns early, so a repeated call neither rebuilds nor emits
    // themeChanged.
    if (mode_ != mode) {
        mode_ = mode;
        rebuild();
    }
}

void ThemeController::setAccent(ThemeAccent accent) {
    if (accent_ != accent) {
        accent_ = accent;
        rebuild();
    }
}

void ThemeController::setSystemDark(bool dark) {
    if (systemDark_ != dark) {
        systemDark_ = dark;
        rebuild();
    }
}

void ThemeController::setMobile(bool mobile) {
    if (mobile_ != mobile) {
        mobile_ = mobile;
        rebuild();
    }
}

void ThemeController::follow(Preferences* preferences) {
    if (preferences_) {
        // Drops every connection from the old preferences object to this one, so only one source
        // drives the mode and accent.
        disconnect(preferences_, nullptr, this, nullptr);
    }
    preferences_ = preferences;
    // A null argument only stops following; the current mode and accent stay as they are.
    if (!preferences) {
        return;
    }
    // Reads the QPointer member rather than the argument, so once that object is destroyed the
    // lambda does nothing.
    auto apply = [this] {
        if (preferences_) {
            setThemeMode(preferences_->themeMode());
            setAccent(preferences_->accent());
        }
    };
    connect(preferences, &Preferences::changed, this, apply);
    apply();
}

void ThemeController::rebuild() {
    // Forced light ignores systemDark_; only system mode consults it.
    const bool dark = mode_ == ThemeMode::dark || (mode_ == ThemeMode::system && systemDark_);
    Theme next = quorelTheme(dark ? Brightness::dark : Brightness::light, accent_, mobile_);
    // Only the colour schemes are compared. A change that touches just the layout, text or metrics
    // emits themeChanged without starting an animation.
    const bool colorsMove = next.colors != target_.colors;
    target_ = std::move(next);
    emit themeChanged();
    if (colorsMove) {
        // Start from what is on screen, so a change during an interpolation does not jump.
        animation_->stop();
        from_ = shown_;
        animation_->start();
    }
}

void ThemeController::step(double t) {
    // At t >= 1 it shows the target's colours themselves rather than a blend.
    showColors(t >= 1.0 ? target_.colors : lerpScheme(from_, target_.colors, t));
}

// Records the colours in shown_, which is the start point when a later rebuild interrupts. It then
// writes each role under its own name. The translucent mixes are recomputed from the same shown
// values, so they move with the interpolation.
void ThemeController::showColors(const ColorScheme& colors) {
    shown_ = colors;
    forEachRole(shown_, [&](const char* name, uint32_t value) {
        colors_->insert(QString::fromLatin1(name), toColor(value));
    });
    // Mixed colours, so QML never mixes: action button tints, the scroll thumb, the slider track.
    colors_->insert(QStringLiteral("primaryTint"), toColor(withOpacity(shown_.primary, 0.07)));
    colors_->insert(QStringLiteral("errorTint"), toColor(withOpacity(shown_.error, 0.07)));
    colors_->insert(QStringLiteral("scrollThumb"),
                    toColor(withOpacity(shown_.onSurfaceVariant, 0.25)));
    // A slider's track beyond the thumb: the primary colour faint enough over any surface.
    colors_->insert(QStringLiteral("sliderTrack"), toColor(withOpacity(shown_.primary, 0.24)));
}

bool ThemeController::animating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

// A fresh map from target_ on every read. QML rereads it after themeChanged.
QVariantMap ThemeController::text() const {
    QVariantMap map;
    forEachTextStyle(target_.text, [&](const char* name, const TextStyle& s) {
        map.insert(QString::fromLatin1(name),
                   QVariantMap{{QStringLiteral("pixelSize"), s.size},
                               {QStringLiteral("weight"), s.weight},
                               {QStringLiteral("letterSpacing"), s.letterSpacing},
                               {QStringLiteral("lineHeight"), s.lineHeightPixels()}});
    });
    return map;
}

QVariantMap ThemeController::metrics() const {
    const ThemeMetrics& m = target_.metrics;
    return {
        {QStringLiteral("dividerThickness"), m.dividerThickness},
        {QStringLiteral("buttonMinHeight"), m.buttonMinHeight},
        {QStringLiteral("buttonRadius"), m.buttonRadius},
        {QStringLiteral("textButtonMinSize"), m.textButtonMinSize},
        {QStringLiteral("textButtonRadius"), m.textButtonRadius},
        {QStringLiteral("textFieldRadius"), m.textFieldRadius},
        {QStringLiteral("textFieldFocusedBorder"), m.textFieldFocusedBorder},
        {QStringLiteral("textFieldHintSize"), m.textFieldHintSize},
        {QStringLiteral("navigationIconSize"), m.navigationIconSize},
        {QStringLiteral("navigationLabelSize"), m.navigationLabelSize},
        {QStringLiteral("popupRadius"), m.popupRadius},
        {QStringLiteral("scrollBarThickness"), m.scrollBarThickness},
        {QStringLiteral("scrollBarRadius"), m.scrollBarRadius},
    };
}

QStringList ThemeController::fontFamilies() const {
    // Every text style uses the application font's list, so QML never names a family.
    return applicationFontFamilies();
}

QVariantList ThemeController::accents() const {
    QVariantList list;
    for (const ThemeAccent accent : kThemeAccents) {
        const std::string_view name = accentName(accent);
        const std::string_view label = accentLabel(accent);
        // One entry per value in kThemeAccents. The UTF-8 views are converted with their explicit
        // length, since a string_view need not end in a null.
        list << QVariantMap{
            {QStringLiteral("name"), QString::fromUtf8(name.data(), qsizetype(name.size()))},
            {QStringLiteral("label"), QString::fromUtf8(label.data(), qsizetype(label.size()))},
            {QStringLiteral("color"), toColor(accentColor(accent))}};
    }
    return list;
}

QVariantMap ThemeController::pickerLayout(double availableWidth, double labelWidth) const {
    return atQmlBoundary("Laying out the accent picker", QVariantMap(), [&] {
        const PickerLayout layout = app::pickerLayout(availableWidth, labelWidth);
        return QVariantMap{{QStringLiteral("minOptionWidth"), layout.minOptionWidth},
                           {QStringLiteral("perRow"), layout.perRow},
                           {QStringLiteral("optionWidth"), layout.optionWidth}};
    });
}

} // namespace quorel::app
