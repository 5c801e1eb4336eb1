#pragma once
// The health and metrics endpoint of qnmactva-server (--metrics): a small HTTP server on a thread
// of its own with its own event loop, built on Qt HttpServer.
//
//   GET /healthz  200 "ok ..." when the database answers and its schema is the version this server
//                 writes; 503 with the reason (in Spanish) otherwise
//   GET /metrics  the server's counters in the Prometheus text format
//
// It is an entry point like the server's own port, so it is bounded: a few connections at once
// (more are closed at once), a small request (a client that sends more is cut off) and a time
// limit per connection.

#include "server/database.h"

#include <QString>

#include <memory>

namespace remote {
class Server;
}

namespace server {

struct MetricsEndpointLimits {
    int maxConnections = 8;
    qint64 maxRequestBytes = 8 * 1024;
    int connectionTimeoutMs = 10'000;
};

class MetricsEndpoint {
public:
    // Reads `database` (for /healthz) and `listener` (connections open) while it runs; both must
    // outlive it.
    MetricsEndpoint(Database &database, const remote::Server &listener, MetricsEndpointLimits limits = {});
    ~MetricsEndpoint(); // stop()
    MetricsEndpoint(const MetricsEndpoint &) = delete;
    MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;

    // Starts listening on host:port (0: a free port) and returns the port; rtl::Exception in
    // Spanish when the address cannot be bound.
    quint16 start(const QString &host, quint16 port);
    void stop();

    // The body and status of /healthz and /metrics, as served (public for the endpoint's thread).
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    Answer health();
    QByteArray metricsText() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace server
