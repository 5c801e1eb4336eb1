#pragma once
// The real application server for end-to-end tests: qnmactva-server started as a separate process
// on 127.0.0.1 with a free port, on a fresh SQLite file seeded with the demo data in a temporary
// folder of its own (or, with Options::postgres, on a fresh database of the PostgreSQL server that
// QANTOR_TEST_PG_URL names, dropped when the server goes), and registered in an object registry file of its own
// (QANTOR_REGISTRY points at it while the server lives). The demo login is read from the server's settings file.
//
//     ServerProcess &server = ServerProcess::shared();   // started once per test program
//     gStParUsu = server.user(); gStParPas = server.password();
//
// The server is stopped with SIGTERM (stopShared, or the destructor).
//
// A test that needs other data or a slower server starts one of its own with Options:
//
//     ServerProcess slow(QNMACTVA_SERVER_PATH, {E2E_SEED_PATH, {"10"}, {"--record-pause", "300"}});

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class ServerProcess {
public:
    struct Options {
        // A program that seeds the database in place of the server's --seed-demo, run as
        // `seeder DB SETTINGS seederArguments...` (tests/e2e/seeder.cpp); empty: --seed-demo.
        QString seeder;
        QStringList seederArguments;
        // More options for the server, e.g. {"--record-pause", "300"}.
        QStringList serverArguments;
        // A database of its own on QANTOR_TEST_PG_URL instead of a SQLite file.
        bool postgres = false;
    };

    // True when QANTOR_TEST_PG_URL names a PostgreSQL server the tests may use.
    static bool postgresAvailable();

    // Seeds the database, starts the server and registers it; a failure is reported by
    // ready() == false and error().
    explicit ServerProcess(const QString &executable);
    ServerProcess(const QString &executable, const Options &options);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // The server of this test program, built from QNMACTVA_SERVER_PATH; started on first use and
    // stopped by stopShared(), which the test program's main calls while Qt is still up.
    static ServerProcess &shared();
    static void stopShared();

    bool ready() const { return m_port != 0; }
    // Whether the server process is running now.
    bool running() const;
    // Sends `signal` (SIGTERM, SIGKILL) to the server and waits up to `timeoutMs` for it to end;
    // false when it is still running then.
    bool stop(int signal, int timeoutMs = 15000);
    // Starts the server again on the same port, database and settings, as an administrator would
    // after a failure; false (see error()) when it does not listen again.
    bool restart();
    const QString &error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString endpoint() const; // "127.0.0.1:PORT"
    // The SQLite file, or with postgres() the database's URL.
    const QString &databasePath() const { return m_databasePath; }
    bool postgres() const { return m_postgres; }
    const QString &settingsPath() const { return m_settingsPath; }
    const QString &registryPath() const { return m_registryPath; }
    const QString &user() const { return m_user; }
    const QString &password() const { return m_password; }
    int company() const { return m_company; }

private:
    // Starts the server listening on `port` (0: a free one); the port it listens on, 0 on failure.
    quint16 startServer(quint16 port);

    QTemporaryDir m_dir;
    QString m_executable;
    QStringList m_serverArguments;
    QString m_databaseOption; // --db (SQLite file) or --db-url (PostgreSQL)
    bool m_postgres = false;
    QString m_pgName;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    QString m_databasePath;
    QString m_settingsPath;
    QString m_registryPath;
    QString m_user;
    QString m_password;
    int m_company = 0;
};
