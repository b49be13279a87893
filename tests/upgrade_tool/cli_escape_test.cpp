// Every verb of qelvaro-cli beside a headset whose serial and product hold
// C0 and C1 controls, DEL, ESC sequences, CR and LF: none of them reaches
// standard output or standard error raw, in plain lines, in JSON Lines, or
// on a terminal (where only the command's own cursor controls are).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;

const std::string kProduct = "Mod\x1b]0;pwn\x07X\x1b[2J\rY\nQ\x7f\xC2\x9B\x01";
const std::string kSerial = "S\x1b]0;pwn\x07X\x1b[2J\rY\nQ\x7f\xC2\x85\x1f";

// The first control character found raw (its offset and byte), or empty.
// TAB and LF are the lines' own; on a terminal CR, and ESC starting one of
// the command's cursor controls, are too.
std::string RawControl(const std::string& text, bool terminal) {
    static const std::vector<std::string_view> kOwnControls = {"\x1b[K", "\x1b[J"};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t' || byte == '\n' || (terminal && byte == '\r')) continue;
        if (terminal && byte == 0x1b) {
            const std::string_view rest = std::string_view(text).substr(i);
            bool own = false;
            for (std::string_view control : kOwnControls) own = own || rest.rfind(control, 0) == 0;
            // The station's redraw: ESC [ N A.
            std::size_t digits = 2;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
            own = own || (rest.rfind("\x1b[", 0) == 0 && digits > 2 && digits < rest.size() && rest[digits] == 'A');
            if (own) continue;
        }
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1)
            return "byte " + std::to_string(byte) + " at " + std::to_string(i) + ": ..." +
                   text.substr(i >= 20 ? i - 20 : 0, 40);
    }
    // The text after a raw LF would start a line of its own.
    if (text.find("Y\nQ") != std::string::npos) return "a line forged after Y";
    return {};
}

enum class Form { Plain, Json, Terminal };

class CliEscape : public ::testing::TestWithParam<Form> {
protected:
    TestBed bed;
    CliProgramFolder folder;
    const std::vector<uint8_t> image = Image(63 * 40 + 5, 1);

    Config Hostile() const {
        Config config = Succeeding(image.size());
        config.identity.product = kProduct;
        config.identity.serial = kSerial;
        return config;
    }
};

TEST_P(CliEscape, NoControlCharacterOfTheHeadsetsStringsReachesEitherStreamRaw) {
    const bool json = GetParam() == Form::Json;
    const bool terminal = GetParam() == Form::Terminal;
    folder.WriteFile(kProduct + ".bin", image);
    Headset headset(bed, Hostile());
    const std::vector<std::vector<std::string>> verbs = {
        {"list"},
        {"check"},
        {"check", "--serial", kSerial},
        {"upgrade", "--no-verify"},
        {"upgrade", "--no-verify", "--serial", kSerial},
        {"upgrade", "--all", "--no-verify"},
        {"upgrade", "--all", "--parallel", "2", "--no-verify"},
        {"station", "--count", "1"},
        {"station", "--count", "1", "--parallel", "2"},
        {"history"},
        {"history", "--serial", kSerial},
        // A user's argument echoed in a usage line.
        {"upgrade", "--wait", kSerial},
        {kSerial},
    };
    for (std::vector<std::string> args : verbs) {
        if (json) args.push_back("--json");
        std::string named;
        for (const std::string& arg : args) named += " " + arg;
        SCOPED_TRACE(named);
        CliStart start;
        start.terminal = terminal;
        CliProcess cli(folder.cli(), args, start);
        EXPECT_NE(cli.Wait(), -1);
        EXPECT_EQ(RawControl(cli.out(), terminal), "") << cli.out();
        EXPECT_EQ(RawControl(cli.err(), terminal), "") << cli.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, CliEscape, ::testing::Values(Form::Plain, Form::Json, Form::Terminal),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             return info.param == Form::Plain  ? "Plain"
                                    : info.param == Form::Json ? "Json"
                                                               : "Terminal";
                         });

}  // namespace
