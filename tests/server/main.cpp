// The QtSql drivers are plug-ins, which Qt finds only with an application object; one serves every
// test of the program.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The server's notes on sessions opened and closed would bury the test output.
    QLoggingCategory::setFilterRules("qnmactva.server.info=false");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
