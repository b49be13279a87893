// Counting this process's open file descriptors beside the simulated
// headset. umockdev serves each open node through a socket pair in this
// process and closes its own end a moment after the node is closed, on its
// own thread: a count is only meaningful once it has settled.
#pragma once

namespace headset_sim {

int open_descriptor_count();
// The count once it has not changed for about 50 ms (at most about 2 s).
int stable_descriptor_count();

}  // namespace headset_sim
