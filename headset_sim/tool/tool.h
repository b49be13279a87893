// The simulator's program, shared by its two beds: the options, the bench
// script, the program run beside the headsets and the check of what each
// received are the same; only where the headsets are plugged differs.
#pragma once

#include "script.h"

namespace headset_sim {

struct ToolBed {
    const char* name;     // the program's, for its texts
    bool write_failures;  // whether the bed can make the host's writes fail
    // Makes the bed (throws with the reason when it cannot) and gives the
    // way to plug a headset into it, valid for the rest of the run.
    std::function<ScriptRun::Plug()> make_bed;
};

int tool_main(int argc, char** argv, const ToolBed& tool);

}  // namespace headset_sim
