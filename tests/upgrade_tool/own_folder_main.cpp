// The main() of the dialog tests that run from a program folder of their
// own (own_folder.h).
#include <gtest/gtest.h>

#include <QApplication>

#include "own_folder.h"

int main(int argc, char** argv) {
    qelvaro_test::RunFromOwnFolder(argv);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
