#pragma once
// The application server of the process QNmActva as the remote layer sees it: late-bound calls by
// method name and provider fetches, each on the calling client connection's own thread and database
// connection. Method and provider names are matched without regard to case, as automation does.
//
// Every call but ProgramLogin needs a session opened on the same connection. Calls that fail throw
// remote::RemoteError with a Spanish text; calls whose contract has a result code (ProgramLogin,
// EjecutarSQL, DiviPol) answer content problems through that code and the text argument.
//
// Procesar runs the liquidation (liquidation.h) inside the call, on the caller's thread, while other
// connections keep being served on theirs. DetenerProceso, on any connection of the run's session or
// of the same user in the same company, asks that run to stop between two contracts: the request is
// a mark in the run's process record, so it reaches the run whichever server of a shared database
// carries it.

#include "server/database.h"
#include "server/liquidation.h"
#include "server/loginthrottle.h"
#include "server/runregistry.h"

#include "platform/db/datapacket.h"
#include "platform/remote/service.h"

#include <QSqlQuery>
#include <atomic>

namespace server {

// A provider's answer before its rows are read: the fields and the statement that yields them.
struct ProviderRows {
    QVector<db::FieldDef> fields;
    QSqlQuery query;
};

class QNmActvaService : public remote::Service {
public:
    explicit QNmActvaService(Database &database) : m_database(database) {}

    // How Procesar paces its commits (and, for demonstrations, pauses); set before serving.
    void setPace(const LiquidationPace &pace);
    const LiquidationPace &pace() const { return m_pace; }
    // The delays after wrong passwords (loginthrottle.h).
    void setLoginThrottle(const LoginThrottle::Settings &settings) { m_throttle.configure(settings); }
    // The server is stopping: runs under way commit what they have and end with an error text.
    void requestStop() { m_stopping.store(true); }
    // Before serving: ends the records of runs whose server is gone (runregistry.h); how many.
    int endInterruptedRuns();

    void closed(remote::Session &session) override;
    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override;
    QByteArray fetch(remote::Session &session, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override;
    // The rows go from the statement into packets of a piece each, as they are read.
    void fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                       const QVector<remote::ParamValue> &params, remote::FetchWriter &out) override;

    // The provider's rows before they become a data packet (the fetch is this and writeDataPacket).
    db::PacketData fetchPacket(remote::Session &session, const QString &provider, const QString &commandText,
                               const QVector<remote::ParamValue> &params);

private:
    struct Caller; // the session's user, company and program

    rtl::Variant programLogin(remote::Session &session, QVector<rtl::Variant> &args);
    rtl::Variant buscarFechaServidor(const Caller &caller, QVector<rtl::Variant> &args);
    rtl::Variant progreso(const Caller &caller, QVector<rtl::Variant> &args);
    rtl::Variant ejecutarSQL(const Caller &caller, QVector<rtl::Variant> &args);
    rtl::Variant diviPol(const Caller &caller, QVector<rtl::Variant> &args);
    rtl::Variant procesar(const Caller &caller, QVector<rtl::Variant> &args);
    rtl::Variant detenerProceso(const Caller &caller, QVector<rtl::Variant> &args);

    // The provider named `provider` (letter case ignored) checked and its statement run.
    ProviderRows openProvider(remote::Session &session, const QString &provider, const QString &commandText,
                              const QVector<remote::ParamValue> &params);
    ProviderRows selection(const Caller &caller, const QString &commandText, const QVector<remote::ParamValue> &params);
    ProviderRows processRecord(const Caller &caller, const QString &commandText, const QVector<remote::ParamValue> &params);
    ProviderRows errorLog(const Caller &caller, const QString &commandText, const QVector<remote::ParamValue> &params);
    ProviderRows lookups(const Caller &caller, const QString &commandText, const QVector<remote::ParamValue> &params);
    ProviderRows companies(const Caller &caller, const QString &commandText, const QVector<remote::ParamValue> &params);

    // Runs `read`, a request that only reads; when a lost database session cut it, once more on
    // the session connection() opens again. A request that writes is never repeated.
    template <typename Read>
    auto readOnce(Read &&read) -> decltype(read());

    Caller caller(remote::Session &session, const QString &what) const;
    void requireRight(const Caller &caller, int company);
    // Why `caller` may not stop the run `process` of `company` that `runUser` started (empty: it may).
    QString stopRefusal(const Caller &caller, const QString &runUser, int company, int process);

    Database &m_database;
    LiquidationPace m_pace;
    std::atomic<bool> m_stopping{false};
    LoginThrottle m_throttle;
    RunRegistry m_runs; // the runs under way on this server, each holding its key's lock
};

} // namespace server
