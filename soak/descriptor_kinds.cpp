/*
 * Tells a process's open descriptors apart by joining two views: the links in /proc/PID/fd, and
 * the kernel's dump of unix sockets, which gives each socket's peer. A socket whose peer inode
 * this process holds itself counts as the test bed's. Both the dump and the soak's own inodes are
 * therefore gathered before the walk over the descriptors. The listener count uses the same dump
 * without a process, going by socket path and unread length. Nothing is kept between calls.
 */
#include "descriptor_kinds.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>

namespace soak {

namespace {

namespace fs = std::filesystem;

struct UnixSocket {
    std::uint32_t peer = 0;    // 0: not connected
    std::string path;          // empty: not bound to a path
    std::uint32_t unread = 0;  // a datagram socket's first unread datagram's length: 0 when none
};

// Every unix socket of this network namespace by inode, as the kernel's
// socket diagnostics tell them: the peer that /proc does not show.
std::map<std::uint32_t, UnixSocket> unix_sockets() {
    std::map<std::uint32_t, UnixSocket> sockets;
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return sockets;
    // Header and request lie back to back because the kernel reads them as one message; the empty
    // braces zero the fields not set below.
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_PEER | UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN;
    if (send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        close(fd);
        return sockets;
    }
    alignas(nlmsghdr) char buffer[32768];
    // The dump can span several datagrams, each with many messages. Only the end or error message
    // stops the reading, since one more recv after it would block; a failed recv keeps what was
    // gathered so far.
    for (bool done = false; !done;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        int left = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            // Makes the entry even when no attribute follows, so an unconnected, unnamed socket is
            // still known as a unix one.
            UnixSocket& socket = sockets[message->udiag_ino];
            // What is left for attributes after the header and the fixed part: a 48-byte message
            // leaves 48 - 32 = 16.
            int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message) + 1);
                 RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
                if (attribute->rta_type == UNIX_DIAG_PEER)
                    socket.peer = *static_cast<const std::uint32_t*>(RTA_DATA(attribute));
                else if (attribute->rta_type == UNIX_DIAG_NAME)
                    socket.path.assign(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
                else if (attribute->rta_type == UNIX_DIAG_RQLEN)
                    socket.unread = static_cast<const unix_diag_rqlen*>(RTA_DATA(attribute))->udiag_rqueue;
            }
        }
    }
    close(fd);
    return sockets;
}

// The socket inodes this process (the soak, which runs the test bed) holds.
std::set<std::uint32_t> own_socket_inodes() {
    std::set<std::uint32_t> inodes;
    std::error_code error;
    // A link that cannot be read comes back empty and matches nothing. The increment then
    // overwrites its error, so only a failed step ends the walk.
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string link = fs::read_symlink(it->path(), error).string();
        // "socket:[4711]" leaves "4711]", and stoul stops at the bracket.
        if (link.rfind("socket:[", 0) == 0) inodes.insert(static_cast<std::uint32_t>(std::stoul(link.substr(8))));
    }
    return inodes;
}

// The slash check keeps siblings out: with root "/tmp/bed", "/tmp/bed2/x" has '2' at index 8 and
// fails. The root itself is not under it, and root must come without a trailing slash.
bool under(const std::string& path, const std::string& root) {
    return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

}  // namespace

DescriptorKinds descriptor_kinds(pid_t pid, const std::string& bed_root) {
    const std::map<std::uint32_t, UnixSocket> sockets = unix_sockets();
    const std::set<std::uint32_t> soak_ends = own_socket_inodes();
    DescriptorKinds kinds;
    std::error_code error;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code link_error;
        const std::string link = fs::read_symlink(it->path(), link_error).string();
        if (link_error) continue;  // closed meanwhile
        std::string kind;
        // Stays false for a listener bound in the test bed's folder: the program opened it, so it
        // counts as its own.
        bool bed = false;
        if (link.rfind("socket:[", 0) == 0) {
            const auto found = sockets.find(static_cast<std::uint32_t>(std::stoul(link.substr(8))));
            // Also the outcome for a unix socket opened after the dump was taken.
            if (found == sockets.end()) {
                kind = "socket, not unix";
            } else if (found->second.peer != 0 && soak_ends.count(found->second.peer)) {
                bed = true;
                kind = "socket to the test bed";
            } else if (under(found->second.path, bed_root)) {
                // The preload's stand-in for a netlink listener the program opened.
                kind = "device-notice listener";
            } else {
                kind = "unix socket";
            }
        } else if (under(link, bed_root)) {
            bed = true;
            kind = "test bed file";
        } else if (link.rfind("/dev/pts/", 0) == 0 || link.rfind("/dev/hidraw", 0) == 0) {
            kind = "headset node";
        } else if (link.rfind("pipe:", 0) == 0) {
            kind = "pipe";
        } else if (link.rfind("anon_inode:", 0) == 0) {
            // "anon_inode:[eventfd]" becomes "eventfd"; names that come without brackets pass
            // unchanged.
            kind = link.substr(11);
            std::erase(kind, '[');
            std::erase(kind, ']');
        } else {
            // A folder's link has no file name of its own ("/").
            const std::string name = fs::path(link).filename().string();
            kind = "file " + (name.empty() ? link : name);
        }
        ++(bed ? kinds.testBed : kinds.own);
        ++(bed ? kinds.testBedKinds : kinds.ownKinds)[kind];
    }
    return kinds;
}

// Counts listeners, not notices: one with three datagrams waiting adds one. The result is also 0
// when the dump cannot be had.
int listeners_with_notices(const std::string& bed_root) {
    int waiting = 0;
    for (const auto& [inode, socket] : unix_sockets())
        if (under(socket.path, bed_root) && socket.unread > 0) ++waiting;
    return waiting;
}

std::string descriptor_text(const DescriptorKinds& kinds) {
    const auto listed = [](const char* whose, int n, const std::map<std::string, int>& each) {
        std::string text = std::string(whose) + " " + std::to_string(n);
        // The first kind opens the bracket and later ones follow a comma, so an empty map gives
        // just "own 0". Kinds come in the map's alphabetical order, not by count.
        const char* separator = " (";
        for (const auto& [kind, count] : each) {
            text += separator + std::to_string(count) + " " + kind;
            separator = ", ";
        }
        return text + (each.empty() ? "" : ")");
    };
    return std::to_string(kinds.testBed + kinds.own) + ": " + listed("test bed", kinds.testBed, kinds.testBedKinds) +
           ", " + listed("own", kinds.own, kinds.ownKinds);
}

}  // namespace soak
