/*
 * Prepares a process for umockdev and wraps the test bed it then creates. ensure_preloaded() has
 * to come first, since the constructor throws unless the preload library is named in the
 * environment. The rest adds and removes devices in the bed, and finds umockdev's listener
 * descriptors from file names in its root directory.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testbed_impl.h"

namespace headset_sim {
namespace {

const char kPreload[] = "libumockdev-preload.so.0";

bool preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

}  // namespace

void TestBed::ensure_preloaded(int /*argc*/, char** argv) {
    if (preloaded()) return;
    const char* old = std::getenv("LD_PRELOAD");
    // An existing list is kept and extended: "a.so" becomes "a.so:libumockdev-preload.so.0". An
    // unset or empty variable gives the library name alone.
    std::string preload = old && *old ? std::string(old) + ":" + kPreload : kPreload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // The loader reads LD_PRELOAD only at program start, hence the restart. The second pass finds
    // the library named and returns early, so there is no loop; execv() comes back only on
    // failure.
    execv("/proc/self/exe", argv);
    throw std::runtime_error("headset_sim: cannot re-execute under umockdev's preload");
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
}

TestBed::~TestBed() { g_object_unref(impl_->bed); }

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
    // The error_code forms do not throw: a directory that cannot be read gives an empty list.
    for (auto it = std::filesystem::directory_iterator(bed_root, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view kPrefix = "event";  // umockdev's "event<descriptor>"
        // "event12" yields 12, while "event" alone and "event1a" are passed over.
        if (name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
            name.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos)
            numbers.push_back(std::atoi(name.c_str() + kPrefix.size()));
    }
    return numbers;
}

void hold_descriptors(const std::vector<int>& numbers) {
    // dup2() occupies each number with a copy of standard error, closing what was open there, so
    // later opens cannot be given it. The three standard streams are left alone.
    for (const int number : numbers)
        if (number > STDERR_FILENO) dup2(STDERR_FILENO, number);
}

std::string TestBed::add_other_usb_device(const std::string& name) {
    const std::string port = "1-" + std::to_string(impl_->next_usb_port++);
    const char* attributes[] = {"idVendor",   "0bda",      "idProduct", "8153", "product",
                                name.c_str(), "bcdDevice", "3000",      nullptr};
    const char* properties[] = {"DEVTYPE", "usb_device", nullptr};
    // Both arrays alternate names and values and must end in nullptr. The returned path is ours to
    // free.
    gchar* path = umockdev_testbed_add_devicev(impl_->bed, "usb", ("usb1/" + port).c_str(), nullptr,
                                               const_cast<gchar**>(attributes), const_cast<gchar**>(properties));
    std::string syspath = path;
    g_free(path);
    return syspath;
}

void TestBed::remove_device(const std::string& syspath) {
    // The event goes out while the device is still in the bed, then the device is taken away.
    impl_->uevent(syspath, "remove");
    umockdev_testbed_remove_device(impl_->bed, syspath.c_str());
}

}  // namespace headset_sim
