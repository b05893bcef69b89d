/*
 * Loads the stored theme mode and accent through the library repository when constructed, and
 * writes each change back under the same setting keys. logFailure wraps every repository write and
 * every QML entry point, so an exception becomes a warning in the quorel.preferences category
 * instead of escaping.
 */
#include "app/theme/preferences.h"

#include <exception>

#include <QLoggingCategory>

#include "data/library_repository.h"

namespace quorel::app {

namespace {

Q_LOGGING_CATEGORY(lcPreferences, "quorel.preferences")

QString text(std::string_view view) {
    // The view's size is passed explicitly, so the conversion does not depend on a terminating
    // NUL.
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

template <typename F>
void logFailure(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCWarning(lcPreferences) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcPreferences) << what << "failed";
    }
}

} // namespace

Preferences::Preferences(data::LibraryRepository& repository, QObject* parent)
    : QObject(parent), repository_(repository) {
    // A stored name that is not recognised falls back to the default here, and nothing is written
    // back.
    if (const auto stored = repository_.setting("themeMode")) {
        themeMode_ = themeModeFromName(*stored).value_or(ThemeMode::system);
    }
    if (const auto stored = repository_.setting("themeAccent")) {
        accent_ = accentFromName(*stored).value_or(ThemeAccent::forest);
    }
}

QString Preferences::themeModeText() const {
    return text(themeModeName(themeMode_));
}

QString Preferences::accentText() const {
    return text(accentName(accent_));
}

void Preferences::setTheme(ThemeMode mode) {
    // The mode is set before the write, and changed is emitted whatever the write does, so a
    // failed save still takes effect for this run.
    themeMode_ = mode;
    logFailure("Saving the theme mode",
               [&] { repository_.setSetting("themeMode", std::string(themeModeName(mode))); });
    emit changed();
}

void Preferences::setThemeAccent(ThemeAccent accent) {
    if (accent == accent_) {
        return;
    }
    // written turns true only if setSetting returns normally. After a failed save the early return
    // leaves accent_ alone and sends no signal.
    bool written = false;
    logFailure("Saving the theme accent", [&] {
        repository_.setSetting("themeAccent", std::string(accentName(accent)));
        written = true;
    });
    if (!written) {
        return;
    }
    accent_ = accent;
    emit changed();
}

void Preferences::setTheme(const QString& mode) {
    // The outer logFailure catches a throw from the string conversion or the parse. The inner
    // setters already log their own failed writes.
    logFailure("Setting the theme mode", [&] {
        if (const auto parsed = themeModeFromName(mode.toStdString())) {
            setTheme(*parsed);
        } else {
            qCWarning(lcPreferences) << "Unknown theme mode" << mode;
        }
    });
}

void Preferences::setThemeAccent(const QString& accent) {
    logFailure("Setting the theme accent", [&] {
        if (const auto parsed = accentFromName(accent.toStdString())) {
            setThemeAccent(*parsed);
        } else {
            qCWarning(lcPreferences) << "Unknown theme accent" << accent;
        }
    });
}

} // namespace quorel::app
