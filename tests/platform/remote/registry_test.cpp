// The object registry: class ids and program ids resolved to endpoints as COM registration does.

#include "platform/remote/errors.h"
#include "platform/remote/registry.h"
#include "testservice.h"

#include <QFile>

using namespace remote;
using remotetest::errorOf;
using remotetest::kClassicGuid;
using remotetest::kClassicName;
using remotetest::kNetGuid;
using remotetest::kNetName;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_registry.registerServer({kClassicGuid, kClassicName, {QStringLiteral("srv-nomina"), 5050, false, QString()}});
        m_registry.registerServer(
            {kNetGuid.toLower(), kNetName, {QStringLiteral("127.0.0.1"), 5051, true, QStringLiteral("/etc/qantor/ca.pem")}});
    }
    QString path() const { return m_dir.filePath(QStringLiteral("sub/registry.ini")); }
    QByteArray contents() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QByteArray &text) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Must stay declared before m_registry, whose initializer takes its path from this directory;
    // members are initialized in declaration order.
    QTemporaryDir m_dir;
    ObjectRegistry m_registry{m_dir.filePath(QStringLiteral("sub/registry.ini"))};
};

TEST_F(RegistryTest, FileHoldsOneSectionPerClass)
{
    EXPECT_EQ(contents(),
              QByteArray("[{61C78352-B54E-4765-9554-FD05FF88E4AC}]\n"
                         "ProgID=QNmActva.QNmActvaDmr\nHost=srv-nomina\nPort=5050\nTls=0\n"
                         "\n"
                         "[{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}]\n"
                         "ProgID=QNmActvaBD.QNmActva\nHost=127.0.0.1\nPort=5051\nTls=1\nCaFile=/etc/qantor/ca.pem\n"));
    ASSERT_EQ(m_registry.registrations().size(), 2);
}

TEST_F(RegistryTest, ResolvesByClassIdElseProgramId)
{
    struct Row {
        const char *name;
        QString classId, programId, computer;
        QString expectClass, expectHost;
        quint16 expectPort;
        bool expectTls;
    };
    const Row rows[] = {
        {"class id", kClassicGuid, QString(), QString(), kClassicGuid, "srv-nomina", 5050, false},
        {"class id in lower case", kClassicGuid.toLower(), QString(), QString(), kClassicGuid, "srv-nomina", 5050, false},
        {"class id wins over program id", kClassicGuid, kNetName, QString(), kClassicGuid, "srv-nomina", 5050, false},
        {"program id, any case", QString(), QStringLiteral("qnmactvabd.QNMACTVA"), QString(), kNetGuid, "127.0.0.1", 5051,
         true},
        {"computer name replaces host", kClassicGuid, QString(), QStringLiteral("10.1.2.3"), kClassicGuid, "10.1.2.3", 5050,
         false},
        {"blank computer name keeps host", kClassicGuid, QString(), QStringLiteral("  "), kClassicGuid, "srv-nomina", 5050,
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Registration r = m_registry.resolve(row.classId, row.programId, row.computer);
        EXPECT_EQ(r.classId, row.expectClass);
        EXPECT_EQ(r.endpoint.host, row.expectHost);
        EXPECT_EQ(r.endpoint.port, row.expectPort);
        EXPECT_EQ(r.endpoint.tls, row.expectTls);
    }
    EXPECT_EQ(m_registry.findByClassId(kNetGuid).endpoint.caFile, QStringLiteral("/etc/qantor/ca.pem"));
}

TEST_F(RegistryTest, UnknownOrMalformedNamesAreClearErrors)
{
    struct Row {
        const char *name;
        QString classId, programId;
        QString error;
    };
    const Row rows[] = {
        {"unknown class id", QStringLiteral("{11111111-2222-3333-4444-555555555555}"), QString(),
         QStringLiteral("el servidor de aplicaciones no está inscrito en este equipo; pida al administrador que lo instale "
                        "o lo inscriba (clase {11111111-2222-3333-4444-555555555555})")},
        {"class id without braces", QStringLiteral("61C78352-B54E-4765-9554-FD05FF88E4AC"), QString(),
         QStringLiteral("identificador de clase no válido: 61C78352-B54E-4765-9554-FD05FF88E4AC")},
        {"unknown program id", QString(), QStringLiteral("QNmOtro.Modulo"),
         QStringLiteral("el servidor de aplicaciones no está inscrito en este equipo; pida al administrador que lo instale "
                        "o lo inscriba (programa QNmOtro.Modulo)")},
        {"neither", QString(), QString(), QStringLiteral("no se indicó la clase ni el programa del servidor")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { m_registry.resolve(row.classId, row.programId, QString()); }), row.error);
    }
}

TEST_F(RegistryTest, MalformedEntryIsReportedWhenItsClassIsWanted)
{
    write("; a comment\n[{61C78352-B54E-4765-9554-FD05FF88E4AC}]\nProgID=QNmActva.QNmActvaDmr\nHost=srv\nPort=cincuenta\n"
          "[{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}]\r\nprogid = QNmActvaBD.QNmActva\r\nHOST = "
          "srv2\r\nport=6000\r\nTls=sí\r\n");
    EXPECT_EQ(errorOf([&] { m_registry.findByClassId(kClassicGuid); }),
              QStringLiteral(
                  "entrada {61C78352-B54E-4765-9554-FD05FF88E4AC} del registro de objetos %1: puerto no válido 'cincuenta'")
                  .arg(path()));
    // The other entry still resolves; keys ignore case and CR LF line ends are read.
    const Registration net = m_registry.findByProgramId(kNetName);
    EXPECT_EQ(net.endpoint.toString(), QStringLiteral("srv2:6000"));
    EXPECT_TRUE(net.endpoint.tls);
    EXPECT_EQ(m_registry.registrations().size(), 1);
}

TEST_F(RegistryTest, RegisteringAgainReplacesAndLatestProgramIdWins)
{
    m_registry.registerServer({kClassicGuid.toLower(), kClassicName, {QStringLiteral("srv-nuevo"), 6060, false, QString()}});
    EXPECT_EQ(m_registry.registrations().size(), 2);
    EXPECT_EQ(m_registry.findByClassId(kClassicGuid).endpoint.toString(), QStringLiteral("srv-nuevo:6060"));
    // A second class registered under the same program id takes the program id over.
    const QString other = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    m_registry.registerServer({other, kClassicName, {QStringLiteral("srv-otro"), 7070, false, QString()}});
    EXPECT_EQ(m_registry.findByProgramId(kClassicName).classId, other);

    EXPECT_TRUE(m_registry.unregisterServer(other.toLower()));
    EXPECT_FALSE(m_registry.unregisterServer(other));
    EXPECT_EQ(m_registry.findByProgramId(kClassicName).classId, kClassicGuid);
    EXPECT_EQ(errorOf([&] { m_registry.findByClassId(other); }),
              QStringLiteral("el servidor de aplicaciones no está inscrito en este equipo; pida al administrador que lo "
                             "instale o lo inscriba (clase %1)")
                  .arg(other));
}

TEST_F(RegistryTest, RegisteringKeepsOtherLinesAndRefusesIncompleteEntries)
{
    write("; instalación de prueba\n[Otros]\nClave=Valor\n");
    m_registry.registerServer({kClassicGuid, kClassicName, {QStringLiteral("srv"), 1, false, QString()}});
    EXPECT_TRUE(contents().startsWith("; instalación de prueba\n[Otros]\nClave=Valor\n\n[{61C78352"));
    EXPECT_EQ(errorOf([&] {
                  m_registry.registerServer({kClassicGuid, kClassicName, {QStringLiteral("srv"), 0, false, QString()}});
              }),
              QStringLiteral("no se puede registrar %1 en srv:0: hacen falta un equipo y un puerto").arg(kClassicGuid));
    EXPECT_EQ(errorOf([&] {
                  m_registry.registerServer(
                      {QStringLiteral("QNmActva"), kClassicName, {QStringLiteral("srv"), 1, false, QString()}});
              }),
              QStringLiteral("identificador de clase no válido: QNmActva"));
}

TEST_F(RegistryTest, DefaultPathComesFromTheEnvironment)
{
    // The environment belongs to the whole process, so the old value is put back at the end. A
    // failed EXPECT does not leave the function, so the restore still runs; a null value means the
    // variable was not set and stays unset.
    const QByteArray saved = qgetenv("QANTOR_REGISTRY");
    qputenv("QANTOR_REGISTRY", path().toUtf8());
    EXPECT_EQ(ObjectRegistry::defaultPath(), path());
    // A registry built without a path finds the SetUp entry only by opening the file the variable
    // names.
    EXPECT_EQ(ObjectRegistry().findByProgramId(kClassicName).endpoint.host, QStringLiteral("srv-nomina"));
    qunsetenv("QANTOR_REGISTRY");
    EXPECT_TRUE(ObjectRegistry::defaultPath().endsWith(QStringLiteral("/qantor/registry.ini")));
    if (!saved.isNull())
        qputenv("QANTOR_REGISTRY", saved);
}

TEST_F(RegistryTest, MissingFileHoldsNothing)
{
    const ObjectRegistry empty(m_dir.filePath(QStringLiteral("no/such.ini")));
    EXPECT_TRUE(empty.registrations().isEmpty());
    EXPECT_EQ(errorOf([&] { empty.findByClassId(kClassicGuid); }),
              QStringLiteral("el servidor de aplicaciones no está inscrito en este equipo; pida al administrador que lo "
                             "instale o lo inscriba (clase %1)")
                  .arg(kClassicGuid));
}

} // namespace
