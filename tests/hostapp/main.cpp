// One QApplication for the program (the host's windows, offscreen; child processes and their
// pipes), prepared as the host program prepares it, and the shared server stopped while Qt is still
// up.
#include "tests/e2e/serverprocess.h"

#include "host/application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ServerProcess::stopShared();
    return result;
}
