#pragma once

#include "quorel_toolkit_host/export.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace quorel::toolkit {

// The system's light or dark preference, from the desktop portal's setting
// org.freedesktop.appearance color-scheme (1 prefers dark; 0 and 2 mean light). Read without
// blocking, then followed through the portal's SettingChanged signal. No portal, an error or an
// unknown answer: light.
class QUOREL_TOOLKIT_HOST_EXPORT SystemColorScheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool known READ known NOTIFY knownChanged)
public:
    // An empty address means the session bus; tests pass a private bus.
    explicit SystemColorScheme(const QString& busAddress = {}, QObject* parent = nullptr);
    ~SystemColorScheme() override;

    bool dark() const { return dark_; }
    // True once the first read has answered (or failed).
    bool known() const { return known_; }

    // The portal's value: the uint32 may arrive wrapped in one or two variants.
    static std::optional<uint32_t> colorSchemeValue(const QVariant& answer);

signals:
    void darkChanged(bool dark);
    void knownChanged();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void apply(const QVariant& answer);
    void setDark(bool dark);
    void setKnown();

    QString connectionName_;
    QDBusConnection bus_;
    bool dark_ = false;
    bool known_ = false;
    bool changeSeen_ = false;
};

} // namespace quorel::toolkit
