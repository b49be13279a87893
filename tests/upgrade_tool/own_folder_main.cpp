// The main() of the dialog tests that run from a program folder of their
// own (own_folder.h); QELVARO_TEST_RUN_AS names the user a test runs as.
#include <gtest/gtest.h>

#include <QApplication>

#include "own_folder.h"

#ifndef QELVARO_TEST_RUN_AS
#define QELVARO_TEST_RUN_AS nullptr
#endif

int main(int argc, char** argv) {
    qelvaro_test::RunFromOwnFolder(argv, QELVARO_TEST_RUN_AS);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
