// The monitor's labels and gauge need one QApplication for the whole program; the offscreen platform
// lets the tests run with no display.
#include "host/application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application->Initialize(); // the remote connections are opened on this thread
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
