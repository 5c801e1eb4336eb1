// One application object for the whole program; the offscreen platform needs no display.
#include <QApplication>
#include <QStringList>
#include <gtest/gtest.h>

int numerarEnProceso(const QStringList &args);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A numbering process started by the test itself.
    if (argc > 1 && QByteArrayView(argv[1]) == "--numerar")
        return numerarEnProceso(app.arguments().mid(2));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
