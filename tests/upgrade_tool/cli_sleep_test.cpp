// Sleep and shutdown blocked while a headset's flash is written: the real
// command beside the simulated headset, on a system bus of the test's own
// (DBUS_SYSTEM_BUS_ADDRESS) with python-dbusmock's stand-in for logind, or
// with no bus at all, a bus that never answers, or a logind that refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "FileDescriptor.h"
#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;
namespace fs = std::filesystem;

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// A program of the stand-in, its output to /dev/null, without the test
// bed's preload, ended with the test (and by the system should the test
// die first). Its environment is made before the fork: the child of a
// process with threads (Qt's D-Bus) calls nothing that may allocate.
class Helper {
public:
    Helper(std::vector<std::string> argv, const std::string& busAddress) {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view setting = *variable;
            if (setting.starts_with("LD_PRELOAD=") || setting.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) continue;
            environment.emplace_back(setting);
        }
        environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
        std::vector<char*> cargv, cenv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string& e : environment) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ~Helper() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    pid_t pid_ = -1;
};

// Waits (up to a generous limit) for what a program started beside the
// test makes ready.
bool Eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 600; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// A private system bus with a stand-in logind: the template's own (whose
// Inhibit hands out one end of a pipe and lists the inhibitor until it is
// closed), or one whose Inhibit refuses as polkit does.
class StandInLogind {
public:
    explicit StandInLogind(bool refusing)
        : folder_(MakeFolder()),
          address_("unix:path=" + (folder_ / "system_bus_socket").string()),
          bus_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, address_) {
        EXPECT_TRUE(Eventually([&] { return fs::exists(folder_ / "system_bus_socket"); })) << "no bus at " << address_;
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("test")));
        EXPECT_TRUE(connection_->isConnected()) << connection_->lastError().message().toStdString();
        std::vector<std::string> mock{"/usr/bin/python3", "-m", "dbusmock"};
        if (refusing)
            mock.insert(mock.end(),
                        {"--system", kLogind.toStdString(), kManagerPath.toStdString(), kManager.toStdString()});
        else
            mock.insert(mock.end(), {"--template", "logind"});
        logind_ = std::make_unique<Helper>(mock, address_);
        EXPECT_TRUE(Eventually([&] { return connection_->interface()->isServiceRegistered(kLogind).value(); }))
            << "no stand-in logind on " << address_;
        if (refusing) {
            QDBusMessage add = QDBusMessage::createMethodCall(
                kLogind, kManagerPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
            add << kManager << QStringLiteral("Inhibit") << QStringLiteral("ssss") << QStringLiteral("h")
                << QStringLiteral(
                       "raise dbus.exceptions.DBusException('Interactive authentication required.', "
                       "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')");
            const QDBusMessage reply = connection_->call(add);
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        }
    }
    ~StandInLogind() {
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
        logind_.reset();
        fs::remove_all(folder_);
    }

    const std::string& address() const { return address_; }

    // ListInhibitors: what, who, why and mode of each.
    std::vector<std::vector<std::string>> Inhibitors() const {
        const QDBusMessage reply = connection_->call(
            QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("ListInhibitors")));
        std::vector<std::vector<std::string>> inhibitors;
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 1) return inhibitors;
        const QDBusArgument list = reply.arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            inhibitors.push_back({what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
        }
        list.endArray();
        return inhibitors;
    }

private:
    static fs::path MakeFolder() {
        char pattern[] = "/tmp/qelvaro_bus_XXXXXX";
        return ::mkdtemp(pattern);
    }

    fs::path folder_;
    std::string address_;
    Helper bus_;
    std::unique_ptr<QDBusConnection> connection_;
    std::unique_ptr<Helper> logind_;
};

const std::vector<std::vector<std::string>> kQelvaroBlocks = {
    {"sleep:shutdown", "Qelvaro", "Upgrading the headset's firmware", "block"}};

CliStart OnBus(const std::string& address) {
    CliStart start;
    start.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + address};
    return start;
}

class SleepBlock : public ::testing::Test {
protected:
    TestBed bed;
    CliProgramFolder folder;
    // Paced at a report a millisecond: the download lasts seconds.
    const std::vector<uint8_t> image = Image(63 * 2000, 3);

    SleepBlock() { folder.WriteFile("Model 7.bin", image); }
    Config Paced() const {
        Config config = Succeeding(image.size(), true);
        config.identity.serial = "A1";
        return config;
    }
};

// The station's upgrade holds the inhibitor while the headset takes the
// image, and gives it back at the verdict, while the station goes on.
TEST_F(SleepBlock, IsHeldFromTheDownloadsStartToItsVerdict) {
    StandInLogind logind(false);
    ASSERT_TRUE(logind.Inhibitors().empty());
    Headset headset(bed, Paced());
    CliProcess cli(folder.cli(), {"station"}, OnBus(logind.address()));
    ASSERT_TRUE(cli.ReadUntil([&] { return headset.history().data_reports > 0; })) << cli.out() << cli.err();
    EXPECT_EQ(logind.Inhibitors(), kQelvaroBlocks);
    EXPECT_EQ(cli.out().find("unplug A1"), std::string::npos) << "the check came after the verdict:\n" << cli.out();

    ASSERT_TRUE(cli.ReadUntil([&] { return cli.out().find("unplug A1 (done, V_101)\n") != std::string::npos; }))
        << cli.out() << cli.err();
    EXPECT_TRUE(logind.Inhibitors().empty());
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
}

// What stands at DBUS_SYSTEM_BUS_ADDRESS.
enum class Bus {
    None,     // nothing
    Hung,     // a socket that takes the connection and never answers
    Refusing  // a bus whose logind refuses, as polkit does
};
struct UnguardedCase {
    const char* id;
    Bus bus;
    const char* why;  // in the debug line
};
void PrintTo(const UnguardedCase& c, std::ostream* os) { *os << c.id; }
const UnguardedCase kUnguarded[] = {
    {"NoBus", Bus::None, "no system bus"},
    {"HungBus", Bus::Hung, "the system bus does not answer"},
    {"Refused", Bus::Refusing, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"},
};

// A listening socket that is never accepted: the kernel takes connections
// into its queue, and nothing ever answers them.
class HungSocket {
public:
    explicit HungSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        EXPECT_LT(name.size(), sizeof address.sun_path);
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << name;
        EXPECT_EQ(::listen(fd_.Get(), 16), 0);
    }

private:
    FileDescriptor fd_;
};

class Unguarded : public SleepBlock, public ::testing::WithParamInterface<UnguardedCase> {};

// The upgrade goes on as ever, and the debug channel says once why the
// machine was not kept awake.
TEST_P(Unguarded, TheUpgradeGoesOnAndTheDebugChannelSaysSoOnce) {
    const UnguardedCase& c = GetParam();
    const fs::path socket = folder.path() / "bus_socket";
    std::string address = "unix:path=" + socket.string();
    std::optional<HungSocket> hung;
    std::optional<StandInLogind> logind;
    if (c.bus == Bus::Hung) hung.emplace(socket);
    if (c.bus == Bus::Refusing) {
        logind.emplace(true);
        address = logind->address();
    }
    Headset headset(bed, Succeeding(image.size()));
    CliStart start = OnBus(address);
    start.environment.push_back("QELVARO_DEBUG=1");
    CliProcess cli(folder.cli(), {"upgrade"}, start);
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
    const std::string said = "sleep and shutdown are not blocked during the upgrade: ";
    const std::size_t at = cli.err().find(said);
    ASSERT_NE(at, std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find(c.why, at), std::string::npos) << cli.err();
    EXPECT_EQ(cli.err().find(said, at + 1), std::string::npos) << cli.err();
}

INSTANTIATE_TEST_SUITE_P(SleepBlock, Unguarded, ::testing::ValuesIn(kUnguarded),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
