// The widget tests need one QApplication for the whole program; the offscreen platform lets them
// run with no display.
#include "host/application.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Application->Initialize(); // the remote connections of the forms live on this thread
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
