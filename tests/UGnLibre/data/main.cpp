// One QApplication for the whole program (the grid tests build a QTableView); the offscreen
// platform lets the tests run without a display.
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
    return RUN_ALL_TESTS();
}
