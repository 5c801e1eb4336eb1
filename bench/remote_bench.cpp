// Round trip of a trivial late-bound call through the remote layer on the loopback, beside a raw TCP
// echo of a message of the same size on the same loopback in the same program, and provider
// fetches of growing data packets.
//
//   remote_bench --benchmark_min_time=2
//
// The ratio RemoteCall / TcpEcho is the protocol's cost over the bare transport: framing, CBOR,
// variants, the server's dispatch to its connection thread and back.

#include "platform/remote/connection.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/rtl/apartment.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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
        remote::ObjectRegistry(registry).registerServer({kGuid, kName, {QStringLiteral("127.0.0.1"), server->port(), false, QString()}});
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

// A raw echo server: one blocking thread per connection, as the remote server runs.
struct EchoSetup {
    EchoSetup()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            std::abort();
        server = std::thread([this] {
            const int peer = ::accept(listener, nullptr, nullptr);
            noDelay(peer);
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(peer, buffer, size_t(n), 0) != n)
                    break;
            }
            ::close(peer);
        });
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            std::abort();
        noDelay(client);
    }
    ~EchoSetup()
    {
        ::close(client);
        server.join();
        ::close(listener);
    }
    static void noDelay(int fd)
    {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    int listener = -1;
    int client = -1;
    std::thread server;
};

void BM_TcpEcho(benchmark::State &state)
{
    static EchoSetup echo;
    const size_t size = size_t(callFrameSize());
    std::string message(size, 'e');
    std::string back(size, '\0');
    for (auto _ : state) {
        if (::send(echo.client, message.data(), size, 0) != ssize_t(size))
            std::abort();
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(echo.client, back.data() + got, size - got, 0);
            if (n <= 0)
                std::abort();
            got += size_t(n);
        }
    }
    state.SetLabel(std::to_string(size) + " B message");
}
BENCHMARK(BM_TcpEcho)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
