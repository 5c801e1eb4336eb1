// qnmactva-server: the application server of the process QNmActva. It opens (and on first use
// creates) its database, optionally fills it with demo data, listens for clients and serves them
// until SIGTERM or SIGINT.

#include "server/database.h"
#include "server/demoseed.h"
#include "server/qnmactvaservice.h"
#include "server/schema.h"
#include "server/settingsfile.h"

#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// Identity of the classic edition, as clients look it up in the object registry.
const char *const ClassId = "{61C78352-B54E-4765-9554-FD05FF88E4AC}";
const char *const ProgramId = "QNmActva.QNmActvaDmr";

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool splitListen(const QString &text, QString &host, quint16 &port)
{
    const int colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    port = static_cast<quint16>(value);
    return ok && value <= 65535;
}

} // namespace

int main(int argc, char **argv)
{
    // Every thread started from here on inherits the blocked signals; only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv); // the QtSql drivers are plug-ins, found through the application
    QCoreApplication::setApplicationName("qnmactva-server");

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8("Servidor de aplicaciones del proceso QNmActva."));
    parser.addHelpOption();
    const QCommandLineOption listen("listen", QString::fromUtf8("Dirección y puerto (0: uno libre)."), "HOST:PORT");
    const QCommandLineOption dbPath("db", QString::fromUtf8("Archivo SQLite."), "PATH");
    const QCommandLineOption dbUrl("db-url", QString::fromUtf8("postgresql://usuario@servidor:puerto/base"), "URL");
    const QCommandLineOption seed("seed-demo", QString::fromUtf8("Crea los datos de demostración."));
    const QCommandLineOption settings("settings", QString::fromUtf8("Archivo de configuración local."), "FILE");
    const QCommandLineOption registerOption("register", QString::fromUtf8("Inscribe el servidor en el registro de objetos."));
    const QCommandLineOption certificate("tls-cert", QString::fromUtf8("Certificado PEM para TLS."), "FILE");
    const QCommandLineOption key("tls-key", QString::fromUtf8("Clave privada PEM para TLS."), "FILE");
    parser.addOptions({listen, dbPath, dbUrl, seed, settings, registerOption, certificate, key});
    parser.process(app);

    try {
        if (parser.isSet(dbPath) && parser.isSet(dbUrl))
            throw rtl::Exception("Use --db o --db-url, no ambos.");
        // Every option is checked before anything is created.
        remote::ServerOptions options;
        if (parser.isSet(listen) && !splitListen(parser.value(listen), options.host, options.port))
            throw rtl::Exception("La opción --listen espera HOST:PUERTO, por ejemplo 127.0.0.1:0.");
        if (parser.isSet(certificate) != parser.isSet(key))
            throw rtl::Exception("TLS necesita --tls-cert y --tls-key juntos.");
        const QString settingsPath = parser.isSet(settings) ? parser.value(settings) : server::defaultSettingsPath();

        // Without a database option: the user's own SQLite file, filled with demo data when new.
        bool firstRun = false;
        server::DatabaseConfig config;
        if (parser.isSet(dbUrl)) {
            config = server::DatabaseConfig::fromUrl(parser.value(dbUrl));
        } else if (parser.isSet(dbPath)) {
            config = server::DatabaseConfig::sqlite(parser.value(dbPath));
        } else {
            const QString path =
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qantor/qnmactva.db";
            QDir().mkpath(QFileInfo(path).absolutePath());
            firstRun = !QFileInfo::exists(path);
            config = server::DatabaseConfig::sqlite(path);
        }

        server::Database database(config);
        {
            QSqlDatabase db = database.connection();
            server::createSchema(db, database.dialect());
            if (parser.isSet(seed) || firstRun) {
                const server::DemoReport report = server::seedDemoData(db, database.dialect());
                const bool newPassword = server::ensureDemoUser(db, settingsPath);
                if (report.created)
                    print(stderr, QString::fromUtf8("Datos de demostración creados en %1: %2 empresas, %3 empleados, "
                                                    "%4 encargos (%5 en la selección de la empresa 1, %6 con errores).")
                                      .arg(config.describe())
                                      .arg(report.companies)
                                      .arg(report.employees)
                                      .arg(report.assignments)
                                      .arg(report.selected)
                                      .arg(report.broken));
                else
                    print(stderr, QString::fromUtf8("La base %1 ya tenía datos; no se agregaron.").arg(config.describe()));
                print(stderr, QString::fromUtf8(newPassword ? "Clave nueva del usuario %1 guardada en %2."
                                                            : "El usuario %1 conserva la clave guardada en %2.")
                                  .arg(server::DemoUser, settingsPath));
            }
        }
        if (!parser.isSet(listen) && parser.isSet(seed))
            return 0;

        options.classes = {{ClassId, ProgramId, QString()}};
        options.certificateFile = parser.value(certificate);
        options.privateKeyFile = parser.value(key);

        server::QNmActvaService service(database);
        remote::Server listener(service, options);
        listener.start();
        const QString where = QString("%1:%2").arg(options.host).arg(listener.port());
        if (parser.isSet(registerOption)) {
            remote::Registration registration;
            registration.classId = ClassId;
            registration.programId = ProgramId;
            const bool anyAddress = options.host == "*" || options.host == "0.0.0.0" || options.host == "::";
            registration.endpoint.host = anyAddress ? QString("127.0.0.1") : options.host;
            registration.endpoint.port = listener.port();
            registration.endpoint.tls = !options.certificateFile.isEmpty();
            remote::ObjectRegistry registry;
            registry.registerServer(registration);
            print(stderr, QString::fromUtf8("Inscrito en %1 como %2.").arg(registry.path(), ProgramId));
        }
        print(stdout, "listening " + where);
        print(stderr, QString::fromUtf8("Sirviendo %1 sobre %2.").arg(ProgramId, config.describe()));

        int signal = 0;
        sigwait(&stopSignals, &signal);
        print(stderr, QString::fromUtf8("Señal %1 recibida; cerrando conexiones.").arg(signal));
        listener.stop();
        return 0;
    } catch (const std::exception &e) {
        print(stderr, QString::fromUtf8("qnmactva-server: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
