#pragma once

#include "app/app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "features/settings/settings_inputs.h"

namespace quorel::app {
class TransientMessages;
}

namespace quorel::features::settings {

// The settings page's state, texts and actions. Made by the page's QML; it takes the window's
// inputs (SettingsInputsHolder) and message host when the page is built, and the name editor
// starts with the device's current name. The editor keeps the text as typed.
class QUOREL_APP_EXPORT SettingsPresenter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // The user's text scaling (1 = normal); the shell passes it on.
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY preferencesChanged)
    Q_PROPERTY(QString accent READ accent NOTIFY preferencesChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    // [{value, label, icon}] in the order system, light, dark.
    Q_PROPERTY(QVariantList themeModes READ themeModes CONSTANT)
    // [{label, value}]
    Q_PROPERTY(QVariantList informationRows READ informationRows CONSTANT)

public:
    static constexpr int kNameMaxChars = 40;
    static constexpr int kSavedMessageMs = 4000;

    explicit SettingsPresenter(QObject* parent = nullptr);

    // For C++ owners and tests: the same as what componentComplete takes from the engine.
    void attach(SettingsInputs inputs, app::TransientMessages* messages);

    QString name() const { return name_; }
    void setName(const QString& name);
    double textScale() const { return textScale_; }
    void setTextScale(double scale);
    QString themeMode() const;
    QString accent() const;
    QVariantMap texts() const;
    QVariantList themeModes() const;
    QVariantList informationRows() const;

    Q_INVOKABLE bool buttonBesideField(double sectionWidth) const noexcept;
    // What the name field keeps of an edit from `before` to `after` (limitNameEdit at 40).
    Q_INVOKABLE QString limitNameEdit(const QString& before, const QString& after) const;
    // Runs the save through reportAction without waiting; never throws.
    Q_INVOKABLE void saveName();
    // The same, awaitable (it never fails either).
    QCoro::Task<void> saveNameTask();
    // Theme changes are not reported actions: Preferences logs its own failures.
    Q_INVOKABLE void chooseTheme(const QString& mode);
    Q_INVOKABLE void chooseAccent(const QString& accent);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void nameChanged();
    void textScaleChanged();
    void preferencesChanged();

private:
    QCoro::Task<void> _saveName();

    SettingsInputs inputs_;
    QPointer<app::TransientMessages> messages_;
    QMetaObject::Connection preferencesConnection_;
    QString name_;
    double textScale_ = 1.0;
};

} // namespace quorel::features::settings
