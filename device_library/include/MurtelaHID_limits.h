// The library's own time limits, shared with the program so that its texts
// and its watch on a worker say the same durations as the library keeps.
#pragma once

// The longest the download waits for the headset without anything moving:
// for its result after the last data report, and for it to resume after it
// paused the data (flow control).
#define MURTELA_STALL_LIMIT_MS 5000
