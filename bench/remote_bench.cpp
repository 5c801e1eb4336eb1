// Round trip of a trivial late-bound call through the remote layer on the loopback, beside a raw TCP
// echo of a message of the same size on the same loopback in the same program, and provider
// fetches of growing data packets.
//
//   remote_bench --benchmark_min_time=2
//
// The ratio RemoteCall / TcpEcho is the protocol's cost over the bare transport: framing, CBOR,
// variants, the server's dispatch to its connection thread and back. RemoteFetch/N over
// TcpTransfer/N is the same for bulk answers: a raw TCP transfer of a request and an answer as
// long as the fetch's frames, received into a buffer of their own. RemoteFetchPieces/N reads the
// same bytes as a fetch in pieces of 1 MiB.

#include "platform/remote/connection.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/apartment.h"

#include "tcpecho.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace {

const QString kGuid = QStringLiteral("{61C78352-B54E-4765-9554-FD05FF88E4AC}");
const QString kName = QStringLiteral("QNmActva.QNmActvaDmr");

class BenchService : public remote::Service {
public:
    rtl::Variant call(remote::Session &, const QString &, QVector<rtl::Variant> &) override
    {
        return rtl::Variant::date(45000.5); // what BuscarFechaServidor answers
    }
    QByteArray fetch(remote::Session &, const QString &, const QString &, const QVector<remote::ParamValue> &params) override
    {
        return QByteArray(params.at(0).value.toInt(), 'x');
    }
    // "DtsPBenchPartes": the same bytes in pieces of the size the server asks for.
    void fetchInPieces(remote::Session &session, const QString &provider, const QString &command,
                       const QVector<remote::ParamValue> &params, remote::FetchWriter &out) override
    {
        if (provider != QLatin1StringView("DtsPBenchPartes")) {
            remote::Service::fetchInPieces(session, provider, command, params, out);
            return;
        }
        qint64 left = params.at(0).value.toInt();
        do {
            const qint64 n = std::min(left, out.pieceBytes());
            out.write(QByteArray(n, 'x'));
            left -= n;
        } while (left > 0);
    }
};

// One server and one open client connection for the whole program.
struct RemoteSetup {
    RemoteSetup()
    {
        rtl::CoInitialize();
        remote::ServerOptions options;
        options.classes = {{kGuid, kName, QString()}};
        server = std::make_unique<remote::Server>(service, options);
        server->start();
        const QString registry = dir.filePath(QStringLiteral("registry.ini"));
        remote::ObjectRegistry(registry).registerServer(
            {kGuid, kName, {QStringLiteral("127.0.0.1"), server->port(), false, QString()}});
        connection.setRegistryPath(registry);
        connection.setServerGUID(kGuid);
        connection.setServerName(kName);
        connection.Open();
    }

    QTemporaryDir dir;
    BenchService service;
    std::unique_ptr<remote::Server> server;
    remote::TRemoteConnection connection;
};

RemoteSetup &remoteSetup()
{
    static RemoteSetup setup;
    return setup;
}

// Size of the request frame of the benchmarked call, so that the echo moves as many bytes.
qsizetype callFrameSize()
{
    remote::Request request;
    request.id = 100;
    request.method = QStringLiteral("BuscarFechaServidor");
    return remote::makeFrame(remote::encodeRequest(request)).size();
}

void BM_RemoteCall(benchmark::State &state)
{
    remote::TRemoteConnection &c = remoteSetup().connection;
    const QString method = QStringLiteral("BuscarFechaServidor");
    for (auto _ : state) {
        QVector<rtl::Variant> args;
        benchmark::DoNotOptimize(c.call(method, args));
    }
    state.SetLabel(std::to_string(callFrameSize()) + " B request");
}
BENCHMARK(BM_RemoteCall)->UseRealTime();

void BM_RemoteFetch(benchmark::State &state)
{
    remote::TRemoteConnection &c = remoteSetup().connection;
    const QVector<remote::ParamValue> params{{QStringLiteral("SIZE"), 3, rtl::Variant(int32_t(state.range(0)))}};
    for (auto _ : state)
        benchmark::DoNotOptimize(c.fetch(QStringLiteral("DtsPBench"), QString(), params));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoteFetch)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

// The same bytes read in pieces of 1 MiB, each handed to the caller as it arrives.
void BM_RemoteFetchPieces(benchmark::State &state)
{
    remote::TRemoteConnection &c = remoteSetup().connection;
    const QVector<remote::ParamValue> params{{QStringLiteral("SIZE"), 3, rtl::Variant(int32_t(state.range(0)))}};
    for (auto _ : state) {
        qsizetype bytes = 0;
        c.fetchPieces(QStringLiteral("DtsPBenchPartes"), QString(), params, [&](QByteArray &&piece) {
            benchmark::DoNotOptimize(piece.constData());
            bytes += piece.size();
        });
        if (bytes != state.range(0))
            state.SkipWithError("short answer");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoteFetchPieces)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

// Sizes of a fetch's request and reply frames, so that the raw transfer moves as many bytes.
qsizetype fetchRequestSize()
{
    remote::Request request;
    request.op = remote::Op::Fetch;
    request.id = 100;
    request.provider = QStringLiteral("DtsPBench");
    request.params = {{QStringLiteral("SIZE"), 3, rtl::Variant(int32_t(1 << 24))}};
    return remote::encodeRequestFrame(request).size();
}

qsizetype fetchReplySize(int bytes)
{
    remote::Reply reply;
    reply.id = 100;
    reply.data = QByteArray(bytes, 'x');
    return remote::encodeReplyFrame(remote::Op::Fetch, reply).size();
}

// The baseline of BM_RemoteFetch: a raw TCP transfer of the same request and answer sizes.
void BM_TcpTransfer(benchmark::State &state)
{
    static std::map<int64_t, std::unique_ptr<bench::TcpBulk>> transfers;
    auto &t = transfers[state.range(0)];
    if (!t)
        t = std::make_unique<bench::TcpBulk>(size_t(fetchRequestSize()), size_t(fetchReplySize(int(state.range(0)))));
    t->transfers(state);
}
BENCHMARK(BM_TcpTransfer)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

void BM_TcpEcho(benchmark::State &state)
{
    static bench::TcpEcho echo;
    echo.roundTrips(state, size_t(callFrameSize()));
}
BENCHMARK(BM_TcpEcho)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
