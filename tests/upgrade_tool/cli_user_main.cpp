// The main() of the command's tests that also run as another user
// (QELVARO_TEST_RUN_AS): the command then meets the rights a user has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "own_folder.h"

int main(int argc, char** argv) {
    // Started as root with QELVARO_TEST_RUN_AS, the tests run as that user,
    // test bed and all, from a folder of the user's.
    const char* user = std::getenv("QELVARO_TEST_RUN_AS");
    std::filesystem::path home;
    if (user && ::geteuid() == 0) {
        char pattern[] = "/tmp/qelvaro_cli_user_XXXXXX";
        home = ::mkdtemp(pattern);
        qelvaro_test::BecomeUser(user, home);
        if (::chdir(home.c_str()) != 0) return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (!home.empty()) std::filesystem::remove_all(home);
    return status;
}
