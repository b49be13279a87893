/*
 * Sets up the umockdev test bed that the simulated headsets live in and keeps its listeners'
 * sockets apart. ensure_preloaded() has to run first, since the constructor refuses to work
 * without umockdev's preload; the constructor then creates the bed and starts a thread that
 * renames each new listener socket in the bed's folder. That thread and the senders of device
 * notices share one mutex, so no name changes during a send. Further functions list the descriptor
 * numbers found in socket names, occupy such numbers, and add or remove an unrelated USB device.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testbed_impl.h"

namespace headset_sim {
namespace {

const char kPreload[] = "libumockdev-preload.so.0";

// "event<digits>": a name as umockdev's preload gives it.
bool preload_socket_name(const char* name) {
    // Takes "event12" but neither "event" nor "event12.345", so a socket that already has its own
    // name is left alone.
    if (std::strncmp(name, "event", 5) != 0 || !name[5]) return false;
    for (const char* c = name + 5; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

bool preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

}  // namespace

void TestBed::ensure_preloaded(int /*argc*/, char** argv) {
    // The loader reads LD_PRELOAD only when a program starts, so the process replaces itself with
    // the same arguments. Call this early in main(), as whatever ran before it runs again. The
    // second time round the variable is set and this returns, which ends the cycle.
    if (preloaded()) return;
    const char* old = std::getenv("LD_PRELOAD");
    // Libraries already preloaded are kept, with umockdev's appended: "a.so" becomes
    // "a.so:libumockdev-preload.so.0".
    std::string preload = old && *old ? std::string(old) + ":" + kPreload : kPreload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    throw std::runtime_error("headset_sim: cannot re-execute under umockdev's preload");
}

void TestBed::Impl::start_namer(const std::string& root) {
    // Non-blocking, so that a round without events, as after an interrupted poll, fails the read
    // and loops instead of hanging where the stop signal goes unseen. The watch is in place before
    // the thread starts, so sockets created from then on are queued for it.
    namer_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    namer_stop = eventfd(0, EFD_CLOEXEC);
    if (namer_inotify < 0 || namer_stop < 0 || inotify_add_watch(namer_inotify, root.c_str(), IN_CREATE) < 0)
        throw std::runtime_error("headset_sim: cannot watch the test bed's folder " + root);
    namer = std::thread([this, root] {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{namer_inotify, POLLIN, 0}, {namer_stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            const ssize_t n = read(namer_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length, the name following the header. The position moves on
                // before any check, so that a skipped record is not read again.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || !preload_socket_name(event->name)) continue;
                // The inode's number makes the name unique while the socket
                // exists; umockdev's sender still finds it ("event[0-9]*").
                const std::string from = root + "/" + event->name;
                struct stat st {};
                // The socket may be gone by now, or the name may belong to something else; neither
                // is renamed.
                if (lstat(from.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
                std::lock_guard lock(sending);
                rename(from.c_str(), (from + "." + std::to_string(st.st_ino)).c_str());
            }
        }
    });
}

void TestBed::Impl::stop_namer() {
    if (namer.joinable()) {
        const uint64_t one = 1;
        // Wakes the thread from its endless poll. If that fails, join() would wait forever, so the
        // process ends instead.
        if (write(namer_stop, &one, sizeof one) != sizeof one) std::terminate();
        namer.join();
    }
    // Closed only after the join, since the thread polls both descriptors; they are still -1 if
    // they were never opened.
    if (namer_inotify >= 0) close(namer_inotify);
    if (namer_stop >= 0) close(namer_stop);
}

TestBed::TestBed() : impl_(std::make_unique<Impl>()) {
    if (!preloaded()) throw std::runtime_error("headset_sim: the process must run under " + std::string(kPreload));
    // Every emulated call ends with a short sleep; a fine timer slack keeps
    // the emulation near a real device's speed. Threads inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // A session leader that opens a node gets the pty as its controlling
    // terminal, and its hang-up on unplug as SIGHUP.
    if (getsid(0) == getpid()) signal(SIGHUP, SIG_IGN);
    impl_->bed = umockdev_testbed_new();
    impl_->start_namer(root());
}

TestBed::~TestBed() {
    // The thread goes first, so that it renames nothing in a folder that the bed is taking down.
    impl_->stop_namer();
    g_object_unref(impl_->bed);
}

std::string TestBed::root() const {
    gchar* root = umockdev_testbed_get_root_dir(impl_->bed);
    std::string result = root;
    g_free(root);
    return result;
}

TestBed::Impl& TestBed::impl() { return *impl_; }

std::vector<int> TestBed::listener_descriptors() const { return headset_sim::listener_descriptors(root()); }

std::vector<int> listener_descriptors(const std::string& bed_root) {
    std::vector<int> numbers;
    std::error_code error;
    // With an error code instead of exceptions, a folder that cannot be read gives an empty list,
    // and an error on the way ends the list early.
    for (auto it = std::filesystem::directory_iterator(bed_root, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // umockdev's "event<descriptor>", or the name the bed gave it
        // after: "event<descriptor>.<inode>".
        constexpr std::string_view kPrefix = "event";
        // For "event12.345" the digits end at index 7, on a dot, and atoi() stops there too,
        // giving 12. "eventx" ends them at index 5, right after the prefix, and is passed over.
        const std::size_t digits_end = name.find_first_not_of("0123456789", kPrefix.size());
        if (name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
            digits_end != kPrefix.size() && (digits_end == std::string::npos || name[digits_end] == '.'))
            numbers.push_back(std::atoi(name.c_str() + kPrefix.size()));
    }
    return numbers;
}

void hold_descriptors(const std::vector<int>& numbers) {
    for (const int number : numbers)
        if (number > STDERR_FILENO) dup2(STDERR_FILENO, number);
}

std::string TestBed::add_other_usb_device(const std::string& name) {
    // Taken from the counter the headsets use as well, so the two never share a port.
    const std::string port = "1-" + std::to_string(impl_->next_usb_port++);
    const char* attributes[] = {"idVendor",   "0bda",      "idProduct", "8153", "product",
                                name.c_str(), "bcdDevice", "3000",      nullptr};
    const char* properties[] = {"DEVTYPE", "usb_device", nullptr};
    gchar* path = impl_->add_device("usb", ("usb1/" + port).c_str(), nullptr, const_cast<gchar**>(attributes),
                                    const_cast<gchar**>(properties));
    std::string syspath = path;
    g_free(path);
    return syspath;
}

void TestBed::remove_device(const std::string& syspath) {
    // The notice has to go out while the device is still in the bed.
    impl_->uevent(syspath, "remove");
    umockdev_testbed_remove_device(impl_->bed, syspath.c_str());
}

}  // namespace headset_sim
