// One QCoreApplication for the program (child processes and their pipes), and the shared server
// stopped while Qt is still up.
#include "../e2e/serverprocess.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ServerProcess::stopShared();
    return result;
}
