/*
 * Counts the entries of /proc/self/fd, once or repeatedly until the number settles.
 */
#include "headset_sim/descriptors.h"

#include <dirent.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace headset_sim {

int open_descriptor_count() {
    int count = 0;
    // The listing's own descriptor, "." and ".." are counted too, so only the difference between
    // two counts tells something.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

int stable_descriptor_count() {
    int last = open_descriptor_count();
    for (int stable = 0, i = 0; stable < 5 && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = open_descriptor_count();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    return last;
}

}  // namespace headset_sim
