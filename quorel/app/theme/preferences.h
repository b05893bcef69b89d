#pragma once

#include "app/app_export.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/theme/theme_accent.h"
#include "app/theme/theme_mode.h"

namespace quorel::data {
class LibraryRepository;
}

namespace quorel::app {

// The theme mode and the accent, kept in the settings "themeMode" and "themeAccent".
// Read once at construction; changed only through setTheme and setThemeAccent.
class QUOREL_APP_EXPORT Preferences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the start-up")
    Q_PROPERTY(QString themeMode READ themeModeText NOTIFY changed)
    Q_PROPERTY(QString accent READ accentText NOTIFY changed)

public:
    // Missing or unrecognised stored names give system and forest; nothing is written.
    explicit Preferences(data::LibraryRepository& repository, QObject* parent = nullptr);

    ThemeMode themeMode() const { return themeMode_; }
    ThemeAccent accent() const { return accent_; }
    QString themeModeText() const;
    QString accentText() const;

    // Sets the mode, writes it and notifies, also when the mode did not change. A failed write
    // is logged and still notifies: the mode is in effect for this run, and the screen shows it.
    void setTheme(ThemeMode mode);
    // Writes first, then sets and notifies; same accent: nothing. A failed write is logged and
    // changes nothing.
    void setThemeAccent(ThemeAccent accent);

    // For QML, by stored name; an unknown name is logged and changes nothing. Never throw.
    Q_INVOKABLE void setTheme(const QString& mode);
    Q_INVOKABLE void setThemeAccent(const QString& accent);

signals:
    void changed();

private:
    data::LibraryRepository& repository_;
    ThemeMode themeMode_ = ThemeMode::system;
    ThemeAccent accent_ = ThemeAccent::forest;
};

} // namespace quorel::app
