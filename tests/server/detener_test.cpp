// DetenerProceso in-process: a run stopped between two contracts keeps whole vouchers of what it
// went through and none of the rest, says where it stopped in its log, and a re-run completes the
// period as an uninterrupted run would; a stop request and the end of a run in either order; who
// may stop a run. The request is made on a thread of its own, as another client connection's
// thread would make it, at an exact point of the run.

#include "runcheck.h"
#include "testdb.h"

#include "server/liquidation.h"

#include "platform/db/datapacket.h"

#include <QSqlQuery>
#include <QThread>

#include <deque>
#include <memory>
#include <set>

using namespace servertest;
using db::TFieldType;

namespace {

// A client connection of its own, logged in; `id` is its session number.
struct Client {
    remote::Session session;
    int id = 0;
    server::QNmActvaService *server = nullptr; // the server it is connected to
};

// What DetenerProceso answered: its result code and text, or the error it raised.
struct Answer {
    int result = -1;
    QString text;
    friend bool operator==(const Answer &, const Answer &) = default;
};

void PrintTo(const Answer &a, std::ostream *os)
{
    *os << "{" << a.result << ", \"" << a.text.toStdString() << "\"}";
}

class DetenerTest : public ServiceTest {
protected:
    // Another server on the same database, as a second server process would be.
    server::QNmActvaService &otherServer()
    {
        if (!m_other)
            m_other = std::make_unique<server::QNmActvaService>(*fresh->database);
        return *m_other;
    }
    Client &open(int connection, int company, const QString &user = "DEMO", const QString &password = {},
                 server::QNmActvaService *on = nullptr)
    {
        Client &c = m_clients.emplace_back(Client{clientSession(connection), 0, on ? on : service.get()});
        QVector<rtl::Variant> args = loginArgs(password.isEmpty() ? demoPassword() : password, company, user);
        const int result = c.server->call(c.session, "ProgramLogin", args).toInt();
        EXPECT_EQ(result, 0) << rtl::VarToStr(args[2]).toStdString();
        c.id = result == 0 ? args[1][0].toInt() : 0;
        return c;
    }
    void TearDown() override
    {
        for (Client &c : m_clients)
            c.server->closed(c.session);
        m_clients.clear();
        m_other.reset();
        ServiceTest::TearDown();
    }

    // DetenerProceso(company, process) by `client`, on a thread of its own.
    Answer detener(Client &client, const rtl::Variant &company, const rtl::Variant &process)
    {
        Answer answer;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            QVector<rtl::Variant> args{rtl::Variant::arrayOf({company, process}), rtl::Variant::array({}),
                                       rtl::Variant(QString())};
            try {
                answer.result = client.server->call(client.session, "DetenerProceso", args).toInt();
                answer.text = rtl::VarToStr(args[2]);
            } catch (const remote::RemoteError &e) {
                answer.text = e.text();
            }
        }));
        thread->start();
        thread->wait();
        return answer;
    }
    Answer detener(Client &client, int company, int process)
    {
        return detener(client, rtl::Variant(int32_t(company)), rtl::Variant(int32_t(process)));
    }

    // The pace of the runs here: every contract committed on its own (so nothing of the run is open
    // when the request is made) and the record's stop request read before every contract.
    void pace(std::function<void(int)> between)
    {
        server::LiquidationPace p;
        p.recordPauseMs = 1;
        p.stopCheckIntervalMs = 0;
        p.betweenContracts = std::move(between);
        service->setPace(p);
    }

    // The contract of each assignment of May's selection of `company`, in the order of the run.
    QStringList selectionContracts(int company)
    {
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d,
                                      "SELECT COD_EMPL, NRO_CONT FROM NM_ENCAR WHERE COD_EMPR = ? AND TIP_ENCA = 'C' AND"
                                      " FEC_INIC <= '2024-05-31T00:00:00.000' AND FEC_FINA >= '2024-05-01T00:00:00.000'"
                                      " AND FEC_IENC <= '2024-04-30T23:59:59.999' ORDER BY COD_EMPL, NRO_CONT, RMT_ENCA",
                                      {company}, "prueba");
        QStringList contracts;
        while (q.next())
            contracts << QString("%1|%2|%3|").arg(company).arg(q.value(0).toLongLong()).arg(q.value(1).toString());
        return contracts;
    }
    // The first point after `processed` assignments where the run is between two contracts.
    static int nextBoundary(const QStringList &contracts, int processed)
    {
        int next = processed + 1;
        while (next < contracts.size() && contracts[next] == contracts[next - 1])
            ++next;
        return next;
    }
    // The vouchers of `all` whose contract is among the first `processed` assignments.
    static QStringList vouchersOfTheFirst(const QStringList &all, const QStringList &contracts, int processed)
    {
        const QStringList first = contracts.mid(0, processed);
        const std::set<QString> keys(first.begin(), first.end());
        QStringList kept;
        for (const QString &row : all)
            if (keys.count(row.section('|', 0, 2) + '|'))
                kept << row;
        return kept;
    }

    // What the error report reads for the run: the provider's rows of the company and log.
    QStringList reportRows(Client &client, int company, int log)
    {
        const QVector<remote::ParamValue> params{
            {"PSM_COD_EMPR", int(TFieldType::ftSmallint), rtl::Variant(int16_t(company))},
            {"PIN_RMT_LOGP", int(TFieldType::ftInteger), rtl::Variant(int32_t(log))},
            {"PST_COD_PROG", int(TFieldType::ftString), rtl::Variant::Null()}};
        const db::PacketData packet = db::readDataPacket(service->fetch(client.session, "DtsPGnDloge", "", params));
        QStringList texts;
        for (const auto &row : packet.rows)
            texts << row[6].toString();
        return texts;
    }
    int progress(Client &client, int company, int process)
    {
        QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(company), int32_t(process)}), rtl::Variant::array({}),
                                   rtl::Variant(QString())};
        service->call(client.session, "Progreso", args);
        return args[1][2].toInt();
    }
    // State, count, total and stop request of the run's record, "none" without one.
    QString record(int company, int process)
    {
        QSqlDatabase d = db();
        QSqlQuery q = server::execute(d,
                                      "SELECT IND_ESTA, NRO_REGI, TOT_REGI, IND_DETE FROM GN_RGPRO WHERE COD_EMPR = ?"
                                      " AND RMT_IPRO = ?",
                                      {company, process}, "prueba");
        if (!q.next())
            return "none";
        return QString("%1 %2 de %3, detención %4")
            .arg(q.value(0).toString())
            .arg(q.value(1).toInt())
            .arg(q.value(2).toInt())
            .arg(q.value(3).toString());
    }

    std::deque<Client> m_clients;
    std::unique_ptr<server::QNmActvaService> m_other;
};

TEST_P(DetenerTest, AStopBetweenContractsKeepsWhatIsDoneAndARerunCompletesThePeriod)
{
    const Reference reference = uninterruptedRun(GetParam(), 4711);
    ASSERT_GT(reference.vouchers.size(), 100);
    const QStringList contracts = selectionContracts(1);
    const int total = int(contracts.size());
    ASSERT_EQ(total, demoReport().selected);

    struct Row {
        const char *name;
        bool otherServer; // the form's connection reaches another server sharing the database
    };
    const Row rows[] = {{"asked of the server that runs it", false}, {"asked of another server sharing the database", true}};
    int connection = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Client &worker = open(++connection, 1);
        Client &form = open(++connection, 1, "DEMO", {}, row.otherServer ? &otherServer() : nullptr);
        // The form asks, on its own connection, once the run has gone through half of the selection.
        int askedAt = -1;
        Answer answer;
        pace([&](int processed) {
            if (askedAt < 0 && processed >= total / 2) {
                askedAt = processed;
                answer = detener(form, 1, form.id);
            }
        });
        QVector<rtl::Variant> args = procesarArgs(mayRun(), form.id);
        const int result = service->call(worker.session, "Procesar", args).toInt();
        EXPECT_EQ(answer, (Answer{0, ""}));
        ASSERT_GE(askedAt, total / 2);

        // It stopped before the next contract: the vouchers of the contracts gone through, whole,
        // and no other.
        const int n = nextBoundary(contracts, askedAt);
        ASSERT_LT(n, total);
        const QString entry = QString("Proceso detenido por el usuario en %1 de %2.").arg(n).arg(total);
        EXPECT_EQ(rtl::VarToStr(args[2]), entry);
        EXPECT_EQ(args[1][0].toInt(), n);
        EXPECT_EQ(voucherRows(db()), vouchersOfTheFirst(reference.vouchers, contracts, n));
        EXPECT_EQ(inconsistencies(db()), QStringList());
        EXPECT_EQ(record(1, form.id),
                  QString("D %1 de %2, detención %3").arg(n).arg(total).arg(row.otherServer ? "S" : "N"));
        Client &reader = open(++connection, 1);
        EXPECT_EQ(progress(reader, 1, form.id), n);
        // The error report shows the entries of the broken assignments gone through, then the
        // stop; the result counts them all.
        const QStringList log = reportRows(reader, 1, form.id);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last(), entry);
        EXPECT_EQ(result, log.size());
        EXPECT_EQ(args[1][2].toInt(), log.size() - 1);
        EXPECT_EQ(count("SELECT NRO_ERRO FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = ?", {form.id}), log.size());

        // The period run again completes it exactly as an uninterrupted run does.
        pace({});
        args = procesarArgs(mayRun(), form.id);
        EXPECT_EQ(service->call(worker.session, "Procesar", args).toInt(), reference.result);
        EXPECT_EQ(rtl::VarToStr(args[2]), reference.text);
        EXPECT_EQ(voucherRows(db()), reference.vouchers);
        EXPECT_EQ(allowanceMarks(db()), reference.marks);
        EXPECT_EQ(record(1, form.id), QString("T %1 de %1, detención N").arg(total));
        EXPECT_FALSE(reportRows(reader, 1, form.id).contains(entry));
        // The next row starts from no voucher of the period, as this one did.
        sql("DELETE FROM NM_TIQUE");
        sql("UPDATE NM_VIATI SET FEC_PAGV = NULL WHERE FEC_PAGV = '2024-05-31T00:00:00.000'");
    }
}

TEST_P(DetenerTest, AStopAndTheEndOfTheRunInEitherOrderLeaveAConsistentRun)
{
    const Reference reference = uninterruptedRun(GetParam(), 4711);
    const QStringList contracts = selectionContracts(1);
    const int total = int(contracts.size());
    // The last two points between contracts.
    int lastBoundary = total - 1;
    while (lastBoundary > 0 && contracts[lastBoundary - 1] == contracts[total - 1])
        --lastBoundary;
    int previousBoundary = lastBoundary - 1;
    while (previousBoundary > 0 && contracts[previousBoundary - 1] == contracts[lastBoundary - 1])
        --previousBoundary;
    ASSERT_EQ(nextBoundary(contracts, previousBoundary), lastBoundary);

    enum class When { BeforeTheRunsLastLook, AfterTheRunsLastLook, AfterTheRunEnded };
    struct Row {
        const char *name;
        When when;
        bool otherServer;
        Answer answer; // what the form is told
        bool stopped;  // the run stopped before its last contract
    };
    const QString ended = "La liquidación número %1 de la empresa 1 ya terminó: no hay nada que detener.";
    const Row rows[] = {
        {"the request comes before the run looks for it a last time", When::BeforeTheRunsLastLook, false, {0, ""}, true},
        {"the same through another server", When::BeforeTheRunsLastLook, true, {0, ""}, true},
        {"the request comes after the run's last look", When::AfterTheRunsLastLook, false, {0, ""}, false},
        {"the same through another server", When::AfterTheRunsLastLook, true, {0, ""}, false},
        {"the run has ended when the request comes", When::AfterTheRunEnded, false, {2, ended}, false},
        {"the same through another server", When::AfterTheRunEnded, true, {2, ended}, false},
    };
    int connection = 10;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SCOPED_TRACE(row.otherServer ? "otro servidor" : "mismo servidor");
        Client &worker = open(++connection, 1);
        Client &form = open(++connection, 1, "DEMO", {}, row.otherServer ? &otherServer() : nullptr);
        Answer answer;
        const int askAt = row.when == When::BeforeTheRunsLastLook ? previousBoundary : lastBoundary;
        pace([&](int processed) {
            if (row.when != When::AfterTheRunEnded && processed == askAt)
                answer = detener(form, 1, form.id);
        });
        QVector<rtl::Variant> args = procesarArgs(mayRun(), form.id);
        const int result = service->call(worker.session, "Procesar", args).toInt();
        if (row.when == When::AfterTheRunEnded)
            answer = detener(form, 1, form.id);
        EXPECT_EQ(answer, (Answer{row.answer.result,
                                  row.answer.text.contains("%1") ? row.answer.text.arg(form.id) : row.answer.text}));

        EXPECT_EQ(inconsistencies(db()), QStringList());
        const QStringList log = reportRows(form.server == service.get() ? form : worker, 1, form.id);
        // Only a request that reached the database leaves its mark there.
        const QString mark = row.otherServer && row.answer.result == 0 ? "S" : "N";
        if (row.stopped) {
            const QString entry = QString("Proceso detenido por el usuario en %1 de %2.").arg(lastBoundary).arg(total);
            EXPECT_EQ(rtl::VarToStr(args[2]), entry);
            EXPECT_EQ(record(1, form.id), QString("D %1 de %2, detención %3").arg(lastBoundary).arg(total).arg(mark));
            EXPECT_EQ(voucherRows(db()), vouchersOfTheFirst(reference.vouchers, contracts, lastBoundary));
            EXPECT_EQ(log.value(log.size() - 1), entry);
            EXPECT_EQ(result, log.size());
        } else {
            // A whole run: as uninterrupted, with no word of a stop.
            EXPECT_EQ(result, reference.result);
            EXPECT_EQ(rtl::VarToStr(args[2]), reference.text);
            EXPECT_EQ(voucherRows(db()), reference.vouchers);
            EXPECT_EQ(log.size(), reference.result);
            EXPECT_EQ(record(1, form.id), QString("T %1 de %1, detención %2").arg(total).arg(mark));
        }
    }
}

// A request that comes once the run has started but before its first contract (its record written,
// nothing liquidated) is looked at where every request is, between two contracts: the run goes
// through its first contract and stops after it. Stopping before it would leave a record 'D' that
// names no assignment and a log that says "en 0 de M", for a run that was asked to stop a moment
// after it was asked to start; one contract costs no more than the look itself.
TEST_P(DetenerTest, ARequestBeforeTheFirstContractStopsTheRunAfterIt)
{
    const Reference reference = uninterruptedRun(GetParam(), 4711);
    const QStringList contracts = selectionContracts(1);
    const int total = int(contracts.size());
    const int first = nextBoundary(contracts, 0);
    ASSERT_LT(first, total);

    int connection = 40;
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "otro servidor" : "mismo servidor");
        Client &worker = open(++connection, 1);
        Client &form = open(++connection, 1, "DEMO", {}, other ? &otherServer() : nullptr);
        // The run reads its clock once before the first contract: the request is made there.
        Answer answer;
        QString recordWhenAsked;
        server::LiquidationPace p;
        p.recordPauseMs = 1;
        p.stopCheckIntervalMs = 0;
        p.clockMs = [&]() -> qint64 {
            if (recordWhenAsked.isEmpty()) {
                recordWhenAsked = record(1, form.id);
                answer = detener(form, 1, form.id);
            }
            return 0;
        };
        service->setPace(p);
        QVector<rtl::Variant> args = procesarArgs(mayRun(), form.id);
        const int result = service->call(worker.session, "Procesar", args).toInt();
        EXPECT_EQ(recordWhenAsked, QString("P 0 de %1, detención N").arg(total));
        EXPECT_EQ(answer, (Answer{0, ""}));

        const QString entry = QString("Proceso detenido por el usuario en %1 de %2.").arg(first).arg(total);
        EXPECT_EQ(rtl::VarToStr(args[2]), entry);
        EXPECT_EQ(record(1, form.id), QString("D %1 de %2, detención %3").arg(first).arg(total).arg(other ? "S" : "N"));
        EXPECT_EQ(voucherRows(db()), vouchersOfTheFirst(reference.vouchers, contracts, first));
        EXPECT_EQ(inconsistencies(db()), QStringList());
        const QStringList log = reportRows(form.server == service.get() ? form : worker, 1, form.id);
        EXPECT_EQ(log.value(log.size() - 1), entry);
        EXPECT_EQ(result, log.size());
        sql("DELETE FROM NM_TIQUE");
        sql("UPDATE NM_VIATI SET FEC_PAGV = NULL WHERE FEC_PAGV = '2024-05-31T00:00:00.000'");
    }
}

TEST_P(DetenerTest, OnlyTheRunsUserInTheRunsCompanyMayStopIt)
{
    // DEMO runs company 2, where ANA has the right to the program too; the same refusals from a
    // server that does not run it.
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "otro servidor" : "mismo servidor");
        server::QNmActvaService *on = other ? &otherServer() : nullptr;
        const int base = other ? 20 : 10;
        Client &form = open(base, 2), &worker = open(base + 1, 2);
        Client &ana = open(base + 2, 2, AnaUser, AnaPassword, on), &elsewhere = open(base + 3, 1, "DEMO", {}, on);
        Client &sameUser = open(base + 4, 2, "DEMO", {}, on);
        const int total = int(selectionContracts(2).size());
        ASSERT_GT(total, 20);

        struct Row {
            const char *name;
            Client *client;
            rtl::Variant company, process;
            Answer answer;
        };
        const QString run = QString::number(form.id);
        const QString values = "Los valores de DetenerProceso deben ser el código de empresa y el número de proceso, "
                               "enteros.";
        const Row refused[] = {
            {"another user of the company",
             &ana,
             int32_t(2),
             int32_t(form.id),
             {1, "La liquidación número " + run
                     + " de la empresa 2 la inició otro usuario: solo quien la inició "
                       "puede detenerla."}},
            {"the same user working in another company",
             &elsewhere,
             int32_t(2),
             int32_t(form.id),
             {1, "La liquidación número " + run
                     + " es de la empresa 2 y esta sesión es de la empresa 1: inicie "
                       "sesión en la empresa 2 para detenerla."}},
            {"a run number that is not running",
             &sameUser,
             int32_t(2),
             int32_t(form.id + 1000),
             {2, QString("No hay una liquidación número %1 en curso en la empresa 2: no hay nada que detener.")
                     .arg(form.id + 1000)}},
            {"the run's number in another company",
             &sameUser,
             int32_t(1),
             int32_t(form.id),
             {2, "No hay una liquidación número " + run + " en curso en la empresa 1: no hay nada que detener."}},
            {"a company that is no number", &sameUser, rtl::Variant("dos"), int32_t(form.id), {-1, values}},
            {"a process number beyond 32 bits", &sameUser, int32_t(2), int64_t(1) << 33, {-1, values}},
        };
        bool asked = false;
        QString before, after;
        Answer accepted;
        int askedAt = -1;
        pace([&](int processed) {
            if (asked || processed < 10)
                return;
            asked = true;
            askedAt = processed;
            before = record(2, form.id);
            for (const Row &row : refused) {
                SCOPED_TRACE(row.name);
                EXPECT_EQ(detener(*row.client, row.company, row.process), row.answer);
            }
            // Nothing of the run changed.
            after = record(2, form.id);
            // The same user in the run's company, on a session other than the run's, may.
            accepted = detener(sameUser, 2, form.id);
        });
        QVector<rtl::Variant> args = procesarArgs(mayRun(), form.id, 2);
        const int result = service->call(worker.session, "Procesar", args).toInt();
        ASSERT_TRUE(asked);
        EXPECT_EQ(before, after);
        EXPECT_TRUE(before.endsWith("detención N")) << before.toStdString();
        EXPECT_EQ(accepted, (Answer{0, ""}));
        EXPECT_NE(result, 0);
        EXPECT_TRUE(record(2, form.id).startsWith("D ")) << record(2, form.id).toStdString();
        EXPECT_EQ(rtl::VarToStr(args[2]), QString("Proceso detenido por el usuario en %1 de %2.")
                                              .arg(nextBoundary(selectionContracts(2), askedAt))
                                              .arg(total));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DetenerTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

} // namespace
