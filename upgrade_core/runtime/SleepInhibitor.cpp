#include "SleepInhibitor.h"

#include <fcntl.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>

#include "platform/win32_debug.h"

namespace {

// The system bus when DBUS_SYSTEM_BUS_ADDRESS names none.
constexpr const char* kSystemBusAddress = "unix:path=/var/run/dbus/system_bus_socket";

// A machine without logind says so once, not at every headset of a station.
void TellUnguarded(const QString& why) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    const std::string line = "sleep and shutdown are not blocked during the upgrade: " + why.toStdString();
    OutputDebugStringA(line.c_str());
}

QString ErrorText(const QDBusError& error) {
    if (!error.isValid()) return QStringLiteral("no answer");
    return error.name() + QStringLiteral(": ") + error.message();
}

// A call on the bus that waits no longer than the deadline. Block, not
// BlockWithGui: no event of the session's loop runs meanwhile.
QDBusMessage CallBefore(const QDBusConnection& bus, const QDBusMessage& call,
                        std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return bus.call(call, QDBus::Block, static_cast<int>(std::max<std::int64_t>(1, left.count())));
}

// Asks logind for the inhibitor on a connection of its own; the descriptor
// it returns, or why there is none. The bus is joined by hand (its Hello
// under the same deadline): a bus that takes the connection and never
// answers would hold Qt's own system bus connection without a limit.
std::variant<FileDescriptor, QString> Inhibit(const QDBusConnection& bus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInhibitTimeoutMs);
    if (!bus.isConnected()) return QStringLiteral("no system bus (") + ErrorText(bus.lastError()) + ')';
    const QDBusMessage hello = CallBefore(
        bus,
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("Hello")),
        deadline);
    if (hello.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("the system bus does not answer (") + ErrorText(QDBusError(hello)) + ')';
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("Qelvaro")
         << QStringLiteral("Upgrading the headset's firmware") << QStringLiteral("block");
    const QDBusMessage reply = CallBefore(bus, call, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorText(QDBusError(reply));
    const QList<QVariant> arguments = reply.arguments();
    const QDBusUnixFileDescriptor given =
        arguments.size() == 1 ? qvariant_cast<QDBusUnixFileDescriptor>(arguments.front()) : QDBusUnixFileDescriptor();
    if (!given.isValid()) return QStringLiteral("logind's answer holds no descriptor");
    // Our own copy, kept from the programs this one starts.
    FileDescriptor lock(::fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    if (!lock.Valid()) return QStringLiteral("its descriptor cannot be kept");
    return lock;
}

}  // namespace

void SleepInhibitor::Take() {
    if (Held()) return;
    // logind keeps the inhibitor while its descriptor is open, whatever
    // becomes of the connection that asked: it ends here.
    static std::atomic<int> taken{0};
    const QString name = QStringLiteral("qelvaro-sleep-inhibitor-") + QString::number(++taken);
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::variant<FileDescriptor, QString> result = Inhibit(QDBusConnection::connectToPeer(
        QString::fromLocal8Bit(address && *address ? address : kSystemBusAddress), name));
    QDBusConnection::disconnectFromPeer(name);
    if (auto* lock = std::get_if<FileDescriptor>(&result))
        lock_ = std::move(*lock);
    else
        TellUnguarded(std::get<QString>(result));
}
