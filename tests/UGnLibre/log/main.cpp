// One QApplication for the whole program (the report lays text out and the preview is a window);
// the offscreen platform lets the tests run without a display.
#include "logfixture.h"

#include "host/application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application->Initialize(); // the remote connections of the tests live on this thread
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    logtest::RealServer::shutdown();
    return rc;
}
