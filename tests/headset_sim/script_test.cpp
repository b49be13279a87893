// murtela-headset-sim --script: a bench over time, run through the real
// program beside a real child, each wait tied to an event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli_process.h"

namespace {

// Runs the simulator once per table row with a script file and a child program, then compares exit
// status, standard error and standard output. A row's options, script and program become one
// command line, and the script file is rewritten for each run. Expected lines of standard error
// are searched in order, so they show that the steps happened one after another. The rows cover
// scripts that run through, waits that are not met and scripts that are refused before anything is
// plugged in.
struct Case {
    const char* name;
    std::vector<std::string> options;  // before "run"
    std::string script;
    std::vector<std::string> program;
    int status;                    // -1: not checked
    std::vector<std::string> err;  // on standard error, in this order
    std::string absent;            // nowhere on standard error
    std::string out;               // the simulator's standard output, whole ("*": not checked)
};

TEST(Script, StepsFollowEventsInOrder) {
    const std::string tool = std::string(std::getenv("QELVARO_BIN_DIR")) + "/murtela-headset-sim";
    qelvaro_test::CliProgramFolder folder;
    folder.WriteFile("Model 7.bin", std::vector<uint8_t>(63 * 400, 0x5a));
    const std::string image = (folder.path() / "Model 7.bin").string();
    const std::string cli = folder.cli().string();
    const std::string script_file = (folder.path() / "bench.script").string();
    // Waits until the test bed shows a headset of version 0101.
    const std::string wait_for_0101 = "until grep -qs 0101 /sys/bus/usb/devices/*/bcdDevice; do sleep 0.05; done";
    const std::vector<std::string> echo_ran = {"echo", "ran"};

    const Case cases[] = {
        {"an upgrade, the headset pulled and plugged again",
         {"--image", image, "--headset", "serial=A1"},
         "after A1 started\n"
         "after A1 progress 50\n"
         "after A1 done\n"
         "after A1 back\n"
         "after line \"Verified: Model 7 V_101\" within 60 pull A1\n"
         "after A1 pulled plug serial=A1,version=0101\n",
         {cli, "upgrade"},
         0,
         {"serial A1 on port 1-1", "script: line 1: A1 started", "script: line 2: A1 progress 50",
          "script: line 3: A1 done", "script: line 4: A1 back",
          "script: line 5: line \"Verified: Model 7 V_101\", then pulled A1",
          "script: line 6: A1 pulled, then plugged A1 (\"Model 7\" version 0101) on port 1-2",
          "A1: Headset received 25200 bytes in 400 data reports for an image of 25200 bytes: byte for byte"},
         "",
         "*"},
        {"lines of the output, passed on unchanged, lead the steps",
         {},
         "# an empty bench\n"
         "plug serial=B2\n"
         "\n"
         "after line \"one\" pull B2   # the program has seen it\n"
         "after B2 pulled plug serial=B2,version=0101\n"
         "after line \"saw 0101\"\n",
         {"sh", "-c", "echo one; " + wait_for_0101 + "; echo saw 0101; printf 'no newline'; exit 4"},
         4,
         {"script: line 2: plugged B2 (\"Model 7\" version 0100) on port 1-1",
          "script: line 4: line \"one\", then pulled B2",
          "script: line 5: B2 pulled, then plugged B2 (\"Model 7\" version 0101) on port 1-2",
          "script: line 6: line \"saw 0101\""},
         "Simulated headset plugged in",
         "one\nsaw 0101\nno newline"},
        {"lines met in any order, each line used once",
         {},
         "after line \"one\"\n"
         "after line \"two\"\n"
         "after line \"one\"\n",
         {"sh", "-c", "echo two; echo one"},
         3,
         {"script: line 1: line \"one\"", "script: line 2: line \"two\"",
          "script: line 3 (after line \"one\"): the program's output ended first"},
         "",
         "two\none\n"},
        {"a wait not met in time stops the program and names its line",
         {},
         "plug serial=C3\nafter C3 done within 0.5\nplug serial=D4\n",
         {"sleep", "600"},
         3,
         {"script: line 1: plugged C3", "script: line 2 (after C3 done within 0.5): C3 done not met within 0.5 s"},
         "D4",
         ""},
        {"a line that never comes, the output ended",
         {},
         "after line \"two\"\n",
         {"echo", "one"},
         3,
         {"script: line 1 (after line \"two\"): the program's output ended first"},
         "",
         "one\n"},
        {"an unknown step",
         {},
         "plug serial=E1\njump E1\n",
         echo_ran,
         2,
         {"bench.script:2: unknown step \"jump\""},
         "Simulated headset",
         ""},
        {"an item --headset does not take",
         {},
         "\nplug serial=E1,loud\n",
         echo_ran,
         2,
         {"bench.script:2: --headset: \"loud\" is not an item"},
         "Simulated headset",
         ""},
        {"an unknown serial",
         {"--headset", "serial=E1"},
         "after Z9 done pull Z9\n",
         echo_ran,
         2,
         {"bench.script:1: unknown serial \"Z9\""},
         "Simulated headset",
         ""},
        {"a serial plugged in already",
         {},
         "plug serial=E1\n# again\nplug serial=E1\n",
         echo_ran,
         2,
         {"bench.script:3: E1 is plugged in already"},
         "Simulated headset",
         ""},
        {"progress without an image",
         {},
         "plug serial=E1\nafter E1 progress 50\n",
         echo_ran,
         2,
         {"bench.script:2: E1 progress needs --image"},
         "Simulated headset",
         ""},
    };
    for (const Case& c : cases) {
        std::ofstream(script_file) << c.script;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--script", script_file, "run", "--"});
        args.insert(args.end(), c.program.begin(), c.program.end());
        qelvaro_test::CliProcess run(tool, args);
        const int status = run.Wait(120);
        EXPECT_EQ(status, c.status) << c.name << "\n" << run.err();
        std::size_t from = 0;
        for (const std::string& line : c.err) {
            const std::size_t at = run.err().find(line, from);
            EXPECT_NE(at, std::string::npos) << c.name << ": \"" << line << "\" in order in\n" << run.err();
            if (at != std::string::npos) from = at + line.size();
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(run.err().find(c.absent), std::string::npos) << c.name << "\n" << run.err();
        }
        if (c.out != "*") {
            EXPECT_EQ(run.out(), c.out) << c.name;
        }
    }
}

}  // namespace
