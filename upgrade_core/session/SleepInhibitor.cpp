/*
 * Asks logind over the system bus to block sleep and shutdown, and keeps the descriptor it answers
 * with, since the block lasts as long as that descriptor is open. The session calls Take once the
 * download thread runs and releases the block when it emits the verdict. A failure on the way
 * leaves the upgrade running without the block and is told through the debug output.
 */
#include "SleepInhibitor.h"

#include <fcntl.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <atomic>
#include <string>

#include "platform/win32_debug.h"

namespace {

// A machine without logind says so once, not at every headset of a station.
void TellUnguarded(const QString& why) {
    // Shared by the whole process. The exchange lets exactly one caller see false, even across
    // threads, so a later failure for a different reason stays silent too.
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    const std::string line = "sleep and shutdown are not blocked during the upgrade: " + why.toStdString();
    OutputDebugStringA(line.c_str());
}

QString ErrorText(const QDBusError& error) {
    if (!error.isValid()) return QStringLiteral("no answer");
    return error.name() + QStringLiteral(": ") + error.message();
}

}  // namespace

void SleepInhibitor::Take() {
    // A second Take while the block is held keeps the first descriptor and makes no further call.
    if (Held()) return;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return TellUnguarded(QStringLiteral("no system bus (") + ErrorText(bus.lastError()) + ')');
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // The order is Inhibit's own: what, who, why, mode. The mode "block" refuses sleep and
    // shutdown, where "delay" would only put them off for a short time.
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("Qelvaro")
         << QStringLiteral("Upgrading the headset's firmware") << QStringLiteral("block");
    // Block, not BlockWithGui: no event of the session's loop runs meanwhile.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kInhibitTimeoutMs);
    // A call that times out also comes back as an error message, so this covers a logind that does
    // not answer.
    if (reply.type() != QDBusMessage::ReplyMessage) return TellUnguarded(ErrorText(QDBusError(reply)));
    const QList<QVariant> arguments = reply.arguments();
    // An answer with another number of arguments, or one of another type, becomes an invalid
    // descriptor and is caught by the check below.
    const QDBusUnixFileDescriptor given =
        arguments.size() == 1 ? qvariant_cast<QDBusUnixFileDescriptor>(arguments.front()) : QDBusUnixFileDescriptor();
    if (!given.isValid()) return TellUnguarded(QStringLiteral("logind's answer holds no descriptor"));
    // Our own copy, kept from the programs this one starts.
    FileDescriptor lock(::fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    if (!lock.Valid()) return TellUnguarded(QStringLiteral("its descriptor cannot be kept"));
    // The descriptor in given is closed when this function returns; the block lives on through the
    // duplicate alone.
    lock_ = std::move(lock);
}
