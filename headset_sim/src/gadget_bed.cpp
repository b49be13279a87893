/*
 * Finds the USB device controllers the kernel offers and hands them out by index, one to each
 * gadget headset. The constructor fixes the sorted controller list before it sizes the places, so
 * an index from take() names the same controller until give_back(). The two attribute helpers are
 * the plain file access to sysfs and configfs.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "gadget_bed_impl.h"
#include "gadget_tree.h"

namespace headset_sim {

bool write_attribute(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = write(fd, text.data(), text.size());
    // close() may overwrite errno, and callers read it for the reason of a failed write.
    const int error = errno;
    close(fd);
    errno = error;
    return n == static_cast<ssize_t>(text.size());
}

std::string read_attribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    // A failed read gives the same empty text as an empty attribute; host_port() takes either as a
    // cue to search the other buses.
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::size_t GadgetBed::Impl::take() {
    return places.take("headset_sim: every USB device controller holds a headset already (" +
                       std::to_string(controllers.size()) + "; dummy_hcd num=N gives N)");
}

void GadgetBed::Impl::give_back(std::size_t index) { places.give_back(index); }

GadgetBed::GadgetBed() : impl_(std::make_unique<Impl>()) {
    if (access(impl_->configfs.c_str(), W_OK) != 0)
        throw std::runtime_error("headset_sim: " + impl_->configfs + " cannot be written (" + std::strerror(errno) +
                                 "): configfs mounted, libcomposite loaded, and root?");
    DIR* dir = opendir("/sys/class/udc");
    if (!dir) throw std::runtime_error("headset_sim: no /sys/class/udc: no USB device controller (modprobe dummy_hcd)");
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') impl_->controllers.push_back(entry->d_name);
    closedir(dir);
    // dummy_udc.2 before dummy_udc.10.
    std::sort(impl_->controllers.begin(), impl_->controllers.end(), [](const std::string& a, const std::string& b) {
        // Plain string order would put "dummy_udc.10" first, since '1' sorts before '2'; a shorter
        // name goes first, and equal lengths compare by character.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (impl_->controllers.empty())
        throw std::runtime_error("headset_sim: /sys/class/udc is empty: no USB device controller (modprobe dummy_hcd)");
    impl_->places.assign(impl_->controllers.size());
    // A leftover gadget still bound would keep its controller busy, so this comes before any
    // headset can take one.
    remove_stale_gadgets(impl_->configfs);
}

GadgetBed::~GadgetBed() = default;

std::size_t GadgetBed::controllers() const { return impl_->controllers.size(); }

GadgetBed::Impl& GadgetBed::impl() { return *impl_; }

}  // namespace headset_sim
