// The race between checking a root of trust and using it, made certain: the
// unit's hook runs at the moment between the two and puts another file (or
// folder) under the checked name, as a user racing the program would. What
// is used must still be what was checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Configuration.h"
#include "DeviceLibrary.h"
#include "TrustRoots.h"
#include "TrustedKeys.h"
#include "minisign.h"

namespace {

namespace fs = std::filesystem;
using qelvaro_test::KeyPair;
using qelvaro_test::MakeKeyPair;

// What the hook does, and for which path.
std::string gSwapped;
std::function<void()> gSwap;

void SwapAtTheMoment(const std::string& path) {
    if (path != gSwapped || !gSwap) return;
    std::function<void()> swap = std::move(gSwap);
    gSwap = nullptr;
    swap();
}

class TrustRace : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_race_XXXXXX";
        base_ = ::mkdtemp(pattern);
        ::chmod(base_.c_str(), 0755);
        SetTrustRootOpenedHook(&SwapAtTheMoment);
    }
    void TearDown() override {
        SetTrustRootOpenedHook(nullptr);
        EXPECT_FALSE(gSwap) << "the hook never ran for " << gSwapped;
        gSwap = nullptr;
        fs::remove_all(base_);
    }
    // At the moment path is checked, its entry is replaced by `with`.
    void SwapWhenChecked(const fs::path& path, const fs::path& with) {
        gSwapped = path.string();
        gSwap = [path, with] {
            fs::rename(path, path.string() + ".checked");
            fs::rename(with, path);
        };
    }
    fs::path base_;
};

TEST_F(TrustRace, TheLibraryLoadedIsTheOneChecked) {
    const fs::path library = base_ / "libMurtelaHID.so";
    fs::copy_file(MURTELA_HID_LIBRARY, library);
    std::ofstream(base_ / "other") << "no library at all\n";
    SwapWhenChecked(library, base_ / "other");
    const LoadedLibrary loaded = LoadDeviceLibrary(library.string());
    ASSERT_NE(loaded.module, nullptr) << "the file put in its place was loaded";
    EXPECT_EQ(loaded.entry.FirstMissing(), nullptr);
}

TEST_F(TrustRace, TheConfigurationReadIsTheOneChecked) {
    const fs::path file = base_ / "QelvaroConfig.ini";
    std::ofstream(file) << "[hidConnect]\nvid=1a2b\npid=3c4d\n";
    std::ofstream(base_ / "other") << "[hidConnect]\nvid=dead\npid=beef\n";
    SwapWhenChecked(file, base_ / "other");
    const ConfiguredIds ids = ReadConfiguredIds(file.wstring());
    EXPECT_EQ(ids.vid, L"1a2b");
    EXPECT_EQ(ids.pid, L"3c4d");
}

// The key folder, or one key file in it, changed at the moment it is checked.
TEST_F(TrustRace, TheKeysTrustedAreTheOnesChecked) {
    const fs::path made = base_ / "made";
    fs::create_directory(made);
    const KeyPair maker = MakeKeyPair(made, "maker");
    const KeyPair stranger = MakeKeyPair(made, "stranger");
    ASSERT_FALSE(maker.id.empty());
    for (const bool swapFolder : {true, false}) {
        SCOPED_TRACE(swapFolder ? "the key folder" : "the key file");
        const fs::path keys = base_ / (swapFolder ? "keys" : "keys2");
        const fs::path other = base_ / "other";
        fs::create_directory(keys);
        fs::copy_file(maker.pub, keys / "release.pub");
        if (swapFolder) {
            fs::create_directory(other);
            fs::copy_file(stranger.pub, other / "release.pub");
            SwapWhenChecked(keys, other);
        } else {
            fs::copy_file(stranger.pub, other);
            SwapWhenChecked(keys / "release.pub", other);
        }
        const TrustedKeys loaded = LoadTrustedKeys({keys.string()});
        EXPECT_FALSE(gSwap) << "the hook never ran";
        ASSERT_EQ(loaded.keys.size(), 1u) << (loaded.problems.empty() ? "" : loaded.problems[0]);
        EXPECT_EQ(MinisignKeyIdText(loaded.keys[0].key.keyId), maker.id);
    }
}

}  // namespace
