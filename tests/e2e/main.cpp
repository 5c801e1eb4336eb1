// One QApplication for the program (the offscreen platform lets the host window and the module's form
// run with no display), the user-interface thread prepared for remote connections as the host program
// prepares it, fixed date formats, and the servers stopped while Qt is still up.
#include "hostedmodule.h"

#include "host/application.h"
#include "platform/rtl/formatsettings.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application->Initialize();
    rtl::setFormatSettings(rtl::TFormatSettings::invariant()); // dd/mm/yyyy, '/'
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    stopServers();
    return result;
}
