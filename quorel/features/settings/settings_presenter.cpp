/*
 * Backs the settings page. attach takes the inputs from the engine's holder, seeds the editable
 * name from the session's device, and forwards the preferences' change signal. Theme and accent
 * read the preferences with fixed fallbacks, and the choose methods write straight through. The
 * name is edited locally and persisted only by saveName: it runs detached through reportAction,
 * renames the session, checks that the rename took, then stores the setting and shows a
 * confirmation.
 */
#include "features/settings/settings_presenter.h"

#include <exception>

#include <QLoggingCategory>
#include <QQmlEngine>

#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "app/components/transient_messages.h"
#include "app/theme/preferences.h"
#include "data/library_repository.h"
#include "features/settings/name_button_layout.h"
#include "features/settings/name_edit_limit.h"
#include "session/session_controller.h"
#include "shared/failure.h"

namespace quorel::features::settings {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "quorel.settings")

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// This variant takes string values only.
QVariantMap entry(std::initializer_list<std::pair<const char*, QString>> fields) {
    QVariantMap map;
    for (const auto& [key, value] : fields) {
        map.insert(QString::fromLatin1(key), value);
    }
    return map;
}

} // namespace

SettingsPresenter::SettingsPresenter(QObject* parent) : QObject(parent) {}

// Without an engine the page stays unattached: no session or preferences, an empty name, and the
// fallback theme and accent.
void SettingsPresenter::componentComplete() {
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcSettings) << "The settings page was built outside a QML engine";
        return;
    }
    attach(SettingsInputsHolder::of(*engine).inputs(), &app::SharedUi::of(*engine).messages());
}

// Disconnecting first lets a second attach drop the old preferences. preferencesChanged is emitted
// even without preferences, so theme and accent bindings read their fallbacks.
void SettingsPresenter::attach(SettingsInputs inputs, app::TransientMessages* messages) {
    QObject::disconnect(preferencesConnection_);
    inputs_ = std::move(inputs);
    messages_ = messages;
    if (inputs_.preferences) {
        preferencesConnection_ = connect(inputs_.preferences, &app::Preferences::changed, this,
                                         &SettingsPresenter::preferencesChanged);
    }
    // The editor starts with the device's current name; later renames elsewhere do not reach it.
    setName(inputs_.session ? inputs_.session->device().name() : QString());
    emit preferencesChanged();
}

// Equal names emit nothing, so QML edits that round-trip the same text do not loop.
void SettingsPresenter::setName(const QString& name) {
    if (name == name_) {
        return;
    }
    name_ = name;
    emit nameChanged();
}

void SettingsPresenter::setTextScale(double scale) {
    // NaN never equals itself, so setting NaN emits on every call; buttonBesideField then puts the
    // button under the field.
    if (scale == textScale_) {
        return;
    }
    textScale_ = scale;
    emit textScaleChanged();
}

// These fallbacks apply while no preferences are attached.
QString SettingsPresenter::themeMode() const {
    return inputs_.preferences ? inputs_.preferences->themeModeText() : QStringLiteral("system");
}

QString SettingsPresenter::accent() const {
    return inputs_.preferences ? inputs_.preferences->accentText() : QStringLiteral("forest");
}

QVariantMap SettingsPresenter::texts() const {
    return entry({
        {"pageTitle", u8("设置")},
        {"nameTitle", u8("本机名称")},
        {"desktopNameHint", u8("例如：客厅电脑")},
        {"mobileNameHint", u8("例如：客厅手机")},
        {"saveName", u8("保存名称")},
        {"appearanceTitle", u8("外观")},
        {"informationTitle", u8("资源与播放")},
        {"informationNote",
         u8("回到桌面或锁屏后继续播放。其他应用占用音频时，本机临时降音或静音，进度与连接保持。"
            "系统休眠或音频输出设备变化时停止播放。")},
        {"aboutTitle", u8("关于")},
        {"productName", u8("奎若")},
        // This build runs on Linux and says so on the wire; the information matches it.
        {"platforms", u8("Linux / Android")},
        {"tagline", u8("局域网内，共享一段声音。")},
        {"desktopInformationKey", QStringLiteral("settings-desktop-playback-information")},
        {"mobileInformationKey", QStringLiteral("settings-mobile-playback-information")},
    });
}

QVariantList SettingsPresenter::themeModes() const {
    return {
        entry({{"value", QStringLiteral("system")},
               {"label", u8("跟随系统")},
               {"icon", QStringLiteral("brightness_auto")}}),
        entry({{"value", QStringLiteral("light")},
               {"label", u8("浅色")},
               {"icon", QStringLiteral("light_mode")}}),
        entry({{"value", QStringLiteral("dark")},
               {"label", u8("深色")},
               {"icon", QStringLiteral("dark_mode")}}),
    };
}

QVariantList SettingsPresenter::informationRows() const {
    return {
        entry({{"label", u8("播放格式")}, {"value", QStringLiteral("FLAC")}}),
        entry({{"label", u8("音频规格")}, {"value", u8("48 kHz · 16-bit · 双声道")}}),
        entry({{"label", u8("目标缓冲")}, {"value", u8("5 秒")}}),
        entry({{"label", u8("播放组容量")}, {"value", u8("最多 6 台设备")}}),
    };
}

// Delegates to the free function with the presenter's cap kNameMaxChars.
QString SettingsPresenter::limitNameEdit(const QString& before, const QString& after) const {
    return settings::limitNameEdit(before, after, kNameMaxChars);
}

// Uses the stored text scale, so QML must set textScale for this to follow the user's scale.
bool SettingsPresenter::buttonBesideField(double sectionWidth) const noexcept {
    return nameButtonBesideField(sectionWidth, textScale_);
}

// Only a failure to start the task is caught here. Failures of the save itself go through
// reportAction.
void SettingsPresenter::saveName() {
    try {
        app::runDetached(saveNameTask(), "Saving the device name");
    } catch (...) {
        qCWarning(lcSettings) << "Could not start saving the device name";
    }
}

// If the presenter is gone when the action runs, an immediately finished empty task stands in for
// the save.
QCoro::Task<void> SettingsPresenter::saveNameTask() {
    QPointer<SettingsPresenter> self(this);
    return app::reportAction(QPointer<QObject>(this), messages_, [self]() -> QCoro::Task<void> {
        if (!self) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return self->_saveName();
    });
}

QCoro::Task<void> SettingsPresenter::_saveName() {
    // Trimming first means a whitespace-only name is refused as empty, and the trimmed form is
    // what gets saved.
    const QString name = name_.trimmed();
    if (name.isEmpty()) {
        throw Failure(FailureKind::FormatException, "设备名称不能为空。");
    }
    if (!inputs_.session || !inputs_.repository) {
        throw Failure(FailureKind::StateError, "settings page without a session or repository");
    }
    // The rename is checked by reading the name back, because a refused rename leaves the old name
    // in place.
    inputs_.session->rename(name);
    // The session refuses a bad name by setting its error and keeping the old name; that must not
    // be reported as saved.
    if (inputs_.session->device().name() != name) {
        // Uses the session's own error text when it has one, else a fixed length message.
        const QString error = inputs_.session->error().value_or(u8("设备名称应为 1 至 64 个字符"));
        throw Failure(FailureKind::StateError, error.toStdString());
    }
    // The name is stored only after the session accepted it. The confirmation shows only when a
    // message sink is attached.
    inputs_.repository->setSetting("deviceName", name.toStdString());
    if (messages_) {
        messages_->show(u8("设备名称已保存。"), kSavedMessageMs);
    }
    co_return;
}

// No-op without preferences. The mode text is passed on unchecked.
void SettingsPresenter::chooseTheme(const QString& mode) {
    if (inputs_.preferences) {
        inputs_.preferences->setTheme(mode);
    }
}

void SettingsPresenter::chooseAccent(const QString& accent) {
    if (inputs_.preferences) {
        inputs_.preferences->setThemeAccent(accent);
    }
}

} // namespace quorel::features::settings
