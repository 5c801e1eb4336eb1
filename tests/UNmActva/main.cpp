// The form tests need one QApplication for the whole program (the offscreen platform lets them run
// with no display), the user-interface thread prepared for remote connections, and fixed format
// settings so that dates read and print the same on every machine.
#include "tests/e2e/serverprocess.h"

#include "host/application.h"
#include "platform/rtl/formatsettings.h"

#include "UGnLibre/dtmgnlibre.h"

#include <QApplication>
#include <gtest/gtest.h>

// The library data module's reference, which the module entry defines in the module itself.
TDtmGnLibre *DtmGnLibre = nullptr;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application->Initialize();
    rtl::setFormatSettings(rtl::TFormatSettings::invariant()); // dd/mm/yyyy, '/'
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Application->DestroyComponents();
    ServerProcess::stopShared();
    return result;
}
