#include "logfixture.h"

#include "platform/db/datapacket.h"
#include "platform/remote/registry.h"
#include "platform/rtl/exception.h"

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <gtest/gtest.h>

namespace logtest {

::testing::AssertionResult identical(const rtl::Variant &actual, const rtl::Variant &expected)
{
    if (actual.isIdentical(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "type " << actual.type() << " value \"" << rtl::VarToStr(actual).toStdString()
                                         << "\", expected type " << expected.type() << " value \""
                                         << rtl::VarToStr(expected).toStdString() << '"';
}

namespace {

// The classic server's class served on 127.0.0.1:port, in the registry file `path`.
void registerAt(const QString &path, quint16 port)
{
    remote::Registration registration;
    registration.classId = kClassicGuid;
    registration.programId = kClassicName;
    registration.endpoint.host = QStringLiteral("127.0.0.1");
    registration.endpoint.port = port;
    remote::ObjectRegistry(path).registerServer(registration);
}

} // namespace

// --- fake server ---------------------------------------------------------------------------------

rtl::Variant FakeLogServer::call(remote::Session &, const QString &method, QVector<rtl::Variant> &args)
{
    Answer answer{rtl::Variant(int32_t(0)), QString()};
    recordCall(method, args);
    {
        std::lock_guard lock(m_mutex);
        if (!m_answers.isEmpty())
            answer = m_answers.takeFirst();
    }
    if (answer.raise)
        throw remote::RemoteError(answer.text);
    // What the server leaves in the second argument is of no use to the caller.
    args[1] = rtl::Variant::array({rtl::Variant(int32_t(3))});
    args[2] = rtl::Variant(answer.text);
    return answer.result;
}

QByteArray FakeLogServer::fetch(remote::Session &, const QString &provider, const QString &commandText,
                                const QVector<remote::ParamValue> &params)
{
    QStringList rows;
    QString error;
    recordFetch(provider, commandText, params);
    {
        std::lock_guard lock(m_mutex);
        rows = m_logRows;
        error = m_logError;
    }
    if (provider != u"DtsPGnDloge")
        throw remote::RemoteError(QStringLiteral("El servidor no conoce el proveedor \"%1\".").arg(provider));
    if (!error.isEmpty())
        throw remote::RemoteError(error);
    using db::TFieldType;
    const auto field = [](const char *name, TFieldType type, int size, bool required) {
        db::FieldDef def;
        def.name = QLatin1String(name);
        def.type = type;
        def.size = size;
        def.required = required;
        return def;
    };
    db::PacketData packet;
    packet.fields = {
        field("COD_EMPR", TFieldType::ftSmallint, 0, true),  field("RMT_LOGP", TFieldType::ftInteger, 0, true),
        field("COD_USUA", TFieldType::ftFixedChar, 8, true), field("COD_PROG", TFieldType::ftFixedChar, 8, true),
        field("FEC_PROC", TFieldType::ftDateTime, 0, true),  field("RMT_ERRO", TFieldType::ftInteger, 0, true),
        field("TXT_ERRO", TFieldType::ftMemo, 0, false)};
    int number = 0;
    for (const QString &text : std::as_const(rows))
        packet.rows.append({rtl::Variant(int16_t(1)), rtl::Variant(int32_t(100)), rtl::Variant(QStringLiteral("DEMO")),
                            rtl::Variant(QStringLiteral("QNmActva")), rtl::Variant::date(43000),
                            rtl::Variant(int32_t(++number)), rtl::Variant(text)});
    return db::writeDataPacket(packet);
}

void FakeLogServer::queue(QVector<Answer> answers)
{
    std::lock_guard lock(m_mutex);
    // Replaces the answers still waiting instead of adding to them.
    m_answers = std::move(answers);
}

void FakeLogServer::setLogRows(const QStringList &texts)
{
    std::lock_guard lock(m_mutex);
    // Unlike queued answers these rows are not used up: each successful fetch returns them until
    // they are set again.
    m_logRows = texts;
}

void FakeLogServer::setLogError(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_logError = text;
}

// --- real server ---------------------------------------------------------------------------------

namespace {
std::unique_ptr<RealServer> server;
QString failure;
// Set at the first attempt, whatever its outcome, so a failed start is not repeated for each test
// and `failure` keeps its reason for later callers.
bool tried = false;
} // namespace

bool RealServer::built()
{
#ifdef QNMACTVA_SERVER
    return true;
#else
    return false;
#endif
}

void RealServer::shutdown()
{
    // Runs the destructor, which closes the database and ends the process. Since `tried` stays
    // set, instance() starts no second server afterwards.
    server.reset();
}

RealServer *RealServer::instance(QString &why)
{
    if (!tried) {
        tried = true;
        std::unique_ptr<RealServer> candidate(new RealServer());
        // A program that failed to start is stopped here, while the application object exists.
        if (candidate->start(failure))
            server = std::move(candidate);
    }
    why = failure;
    return server.get();
}

bool RealServer::start(QString &why)
{
#ifndef QNMACTVA_SERVER
    why = QStringLiteral("qnmactva-server no está en esta compilación");
    return false;
#else
    const QString settings = m_dir.filePath(QStringLiteral("servidor.ini"));
    m_process.setProgram(QStringLiteral(QNMACTVA_SERVER));
    m_process.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                            databasePath(), QStringLiteral("--seed-demo"), QStringLiteral("--settings"), settings});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        why = QStringLiteral("qnmactva-server no arranca: ") + m_process.errorString();
        return false;
    }
    QByteArray line;
    while (!line.contains('\n')) {
        if (!m_process.waitForReadyRead(60000)) {
            why = QStringLiteral("qnmactva-server no dijo dónde escucha: ")
                  + QString::fromUtf8(m_process.readAllStandardError());
            return false;
        }
        line += m_process.readAllStandardOutput();
    }
    const QString listening = QString::fromUtf8(line.left(line.indexOf('\n'))).trimmed();
    const quint16 port = quint16(listening.mid(listening.lastIndexOf(u':') + 1).toUInt());
    if (!listening.startsWith(u"listening ") || port == 0) {
        why = QStringLiteral("respuesta inesperada de qnmactva-server: ") + listening;
        return false;
    }
    registerAt(registryPath(), port);
    m_password = QSettings(settings, QSettings::IniFormat).value(QStringLiteral("Demo/Clave")).toString();
    m_database.setDriverName(QStringLiteral("SQLITE"));
    m_database.Params() = {QStringLiteral("DATABASE=") + databasePath()};
    m_database.Open();
    m_database.ExecSQL(QStringLiteral("PRAGMA busy_timeout = 15000"));
    return true;
#endif
}

RealServer::~RealServer()
{
    m_database.Close();
    // A process that never started is skipped. Otherwise it is asked to end, killed if it still
    // runs after 10 seconds, and waited for once more.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int32_t RealServer::login(SDCOMConnection &connection, int company)
{
    connection.setRegistryPath(registryPath());
    connection.setServerGUID(kClassicGuid);
    connection.setServerName(kClassicName);
    rtl::Variant datos = rtl::Variant::array({rtl::Variant(QStringLiteral("QANTOR")), rtl::Variant(QStringLiteral("DEMO")),
                                              rtl::Variant(m_password), rtl::Variant(QStringLiteral("A")),
                                              rtl::Variant(int32_t(company)), rtl::Variant(QStringLiteral("QNmActva")),
                                              rtl::Variant(QStringLiteral("127.0.0.1")),
                                              rtl::Variant(QStringLiteral("DCOM")), rtl::Variant(QStringLiteral("N"))});
    rtl::Variant salida = rtl::Variant::array({});
    QString error;
    const rtl::Variant rc = connection.AppServer().Call(QStringLiteral("ProgramLogin"), datos, salida, error);
    if (rc.toInt() != 0)
        throw rtl::Exception(QStringLiteral("Error al iniciar sesión: ") + error);
    return salida[0].toInt();
}

void addRow(db::TDataSet &dataSet, const QString &text)
{
    dataSet.Append();
    dataSet.FieldByName(QStringLiteral("TXT_ERRO"))->setAsString(text);
    dataSet.Post();
}

// --- company -------------------------------------------------------------------------------------

void fillCompany(SClientDataSet &company, SDCOMConnection *connection, const QString &name, const QString &nit)
{
    company.FieldDefs().Clear();
    company.FieldDefs().Add(QStringLiteral("COD_EMPR"), db::TFieldType::ftSmallint);
    company.FieldDefs().Add(QStringLiteral("NOM_EMPR"), db::TFieldType::ftString, 60);
    company.FieldDefs().Add(QStringLiteral("NIT_EMPR"), db::TFieldType::ftString, 20);
    company.FieldDefs().Add(QStringLiteral("BMP_REPO"), db::TFieldType::ftGraphic);
    company.CreateDataSet();
    QImage logo(80, 50, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    company.Append();
    company.FieldByName(QStringLiteral("COD_EMPR"))->setAsInteger(1);
    company.FieldByName(QStringLiteral("NOM_EMPR"))->setAsString(name);
    company.FieldByName(QStringLiteral("NIT_EMPR"))->setAsString(nit);
    company.FieldByName(QStringLiteral("BMP_REPO"))->setAsBytes(png);
    company.Post();
    // The report receives only the company dataset, and finds here the connection its log rows are
    // fetched through.
    company.setRemoteServer(connection);
}

} // namespace logtest
