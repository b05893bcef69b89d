/*
 * Tracks the desktop portal's color-scheme setting over D-Bus. The constructor subscribes to
 * SettingChanged and sends an asynchronous Read, and both answers go through colorSchemeValue,
 * which unwraps variants until a plain value remains. dark becomes true only for the value 1.
 * known flips once: when the Read answers or fails, when a change arrives, or at once if the bus
 * is not connected. A change seen before the Read's reply wins over that reply.
 */
#include "quorel_toolkit_host/system_color_scheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>

namespace quorel::toolkit {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
constexpr uint32_t kPreferDark = 1;

// The session bus is shared. A private address gets its own connection, numbered so instances
// never share a name, and the name is kept so the destructor can disconnect it.
QDBusConnection connectBus(const QString& address, QString& name) {
    if (address.isEmpty()) {
        return QDBusConnection::sessionBus();
    }
    static std::atomic<int> counter{0};
    name = QStringLiteral("quorel-color-scheme-%1").arg(++counter);
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

SystemColorScheme::SystemColorScheme(const QString& busAddress, QObject* parent)
    : QObject(parent), bus_(connectBus(busAddress, connectionName_)) {
    // With no bus there is nothing to read: the scheme stays light and is known immediately.
    if (!bus_.isConnected()) {
        setKnown();
        return;
    }
    // A slot taking the whole message matches whatever the signal carries; the body is checked
    // here.
    bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                 this, SLOT(onSettingChanged(QDBusMessage)));
    auto call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                               QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    // The watcher is parented to this object, so it goes with the scheme if no reply came;
    // otherwise the handler deletes it after the reply.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                // A change that arrived first is newer than this answer.
                if (!changeSeen_ && reply.isValid()) {
                    apply(reply.argumentAt(0));
                }
                // Set even when the reply is an error or was ignored, so a failed read still ends
                // the unknown state.
                setKnown();
            });
}

SystemColorScheme::~SystemColorScheme() {
    // Only private connections have a name; the shared session bus is left open.
    if (!connectionName_.isEmpty()) {
        QDBusConnection::disconnectFromBus(connectionName_);
    }
}

std::optional<uint32_t> SystemColorScheme::colorSchemeValue(const QVariant& answer) {
    QVariant value = answer;
    // Read gives v holding the setting's own v: up to two wrappings, marshalled either way.
    for (int depth = 0; depth < 3; ++depth) {
        // Each pass removes one wrapping: a QDBusVariant holding a QDBusVariant holding uint 1
        // unwraps twice, and the third pass stops on the uint.
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        // An unmarshalled argument must hold a variant; anything else, such as a struct, gives no
        // value.
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType) {
                return std::nullopt;
            }
            QDBusVariant inner;
            argument >> inner;
            value = inner.variant();
            continue;
        }
        break;
    }
    // Only an unsigned 32-bit integer counts; a signed int or a string of the same number gives no
    // value.
    if (value.userType() == QMetaType::UInt) {
        return value.toUInt();
    }
    return std::nullopt;
}

void SystemColorScheme::apply(const QVariant& answer) {
    const auto value = colorSchemeValue(answer);
    // A missing or unreadable value means light, as do 0 and 2.
    setDark(value.has_value() && *value == kPreferDark);
}

void SystemColorScheme::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // Other settings announced on the same signal are ignored and do not count as a change seen.
    if (arguments.size() != 3 || arguments.at(0).toString() != kAppearance ||
        arguments.at(1).toString() != kColorScheme) {
        return;
    }
    // Marked before applying, so a Read reply still in flight is discarded.
    changeSeen_ = true;
    apply(arguments.at(2));
    setKnown();
}

void SystemColorScheme::setDark(bool dark) {
    // Emits only on an actual change, so repeated answers with the same value stay silent.
    if (dark == dark_) {
        return;
    }
    dark_ = dark;
    emit darkChanged(dark_);
}

void SystemColorScheme::setKnown() {
    if (known_) {
        return;
    }
    known_ = true;
    emit knownChanged();
}

} // namespace quorel::toolkit
