#include "server/metricsendpoint.h"

#include "server/metrics.h"
#include "server/schema.h"

#include "platform/remote/refusals.h"
#include "platform/remote/server.h"
#include "platform/rtl/exception.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <future>

namespace server {

namespace {

// The TCP side of the endpoint: it enforces the limits before Qt HttpServer sees a byte.
class BoundedTcpServer : public QTcpServer {
public:
    explicit BoundedTcpServer(const MetricsEndpointLimits &limits) : m_limits(limits) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_open >= m_limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        // Qt reads at most this much ahead of the HTTP parser.
        socket->setReadBufferSize(m_limits.maxRequestBytes);
        // Connected before the HTTP server's own handler, so it sees every byte first.
        auto received = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, received, limit = m_limits.maxRequestBytes] {
            *received += socket->bytesAvailable();
            if (*received >= limit) { // the read buffer holds no more than the limit
                socket->abort();
                socket->deleteLater();
            }
        });
        QTimer::singleShot(m_limits.connectionTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        addPendingConnection(socket);
        emit newConnection();
    }

private:
    MetricsEndpointLimits m_limits;
    int m_open = 0;
};

QHttpServerResponse textResponse(int status, const QByteArray &body, const QByteArray &type)
{
    return QHttpServerResponse(type, body, static_cast<QHttpServerResponse::StatusCode>(status));
}

} // namespace

struct MetricsEndpoint::Private {
    Database &database;
    const remote::Server &listener;
    MetricsEndpointLimits limits;
    std::unique_ptr<QThread> thread;
};

MetricsEndpoint::MetricsEndpoint(Database &database, const remote::Server &listener, MetricsEndpointLimits limits)
    : d(std::make_unique<Private>(Private{database, listener, limits, nullptr}))
{
}

MetricsEndpoint::~MetricsEndpoint()
{
    stop();
}

quint16 MetricsEndpoint::start(const QString &host, quint16 port)
{
    std::promise<QString> bound; // the port as text, or the refusal
    std::future<QString> result = bound.get_future();
    d->thread.reset(QThread::create([this, host, port, &bound] {
        QHttpServer http;
        http.route("/healthz", QHttpServerRequest::Method::Get, [this] {
            const Answer answer = health();
            return textResponse(answer.status, answer.body, "text/plain; charset=utf-8");
        });
        http.route("/metrics", QHttpServerRequest::Method::Get,
                   [this] { return textResponse(200, metricsText(), "text/plain; version=0.0.4; charset=utf-8"); });
        auto *tcp = new BoundedTcpServer(d->limits);
        const QHostAddress address = host == "*" ? QHostAddress(QHostAddress::Any) : QHostAddress(host);
        if (address.isNull() || !tcp->listen(address, port)) {
            bound.set_value(QString::fromUtf8("No se pudo abrir el puerto de métricas %1:%2: %3")
                                .arg(host)
                                .arg(port)
                                .arg(address.isNull() ? QString::fromUtf8("no es una dirección IP") : tcp->errorString()));
            delete tcp;
            return;
        }
        http.bind(tcp); // the HTTP server owns it from here
        bound.set_value(QString::number(tcp->serverPort()));
        // Until stop(): QThread::quit() ends every event loop of this thread.
        QEventLoop loop;
        loop.exec();
    }));
    d->thread->start();
    const QString answer = result.get();
    bool ok = false;
    const quint16 listening = answer.toUShort(&ok);
    if (!ok) {
        d->thread->wait();
        d->thread.reset();
        throw rtl::Exception(answer);
    }
    return listening;
}

void MetricsEndpoint::stop()
{
    if (!d->thread)
        return;
    d->thread->quit();
    d->thread->wait();
    d->thread.reset();
}

MetricsEndpoint::Answer MetricsEndpoint::health()
{
    // On this thread's own connection; one found broken is dropped, so the next check reopens it.
    try {
        QSqlDatabase db = d->database.connection();
        QSqlQuery q = execute(db, "SELECT VAL_PARA FROM GN_PARSV WHERE NOM_PARA = 'ESQUEMA'", {},
                              QString::fromUtf8("Comprobación de salud"));
        if (!q.next())
            return {503, QString::fromUtf8("la base %1 no tiene esquema: falta la versión en GN_PARSV\n")
                             .arg(d->database.config().describe())
                             .toUtf8()};
        const int version = q.value(0).toInt();
        if (version != SchemaVersion)
            return {503, QString::fromUtf8("el esquema de la base %1 es la versión %2 y este servidor usa la %3\n")
                             .arg(d->database.config().describe())
                             .arg(version)
                             .arg(SchemaVersion)
                             .toUtf8()};
        return {200, QString::fromUtf8("ok: %1, esquema %2\n").arg(d->database.config().describe()).arg(version).toUtf8()};
    } catch (const std::exception &e) {
        d->database.releaseConnection();
        return {503, QString::fromUtf8("la base %1 no responde: %2\n")
                         .arg(d->database.config().describe(), QString::fromUtf8(e.what()))
                         .toUtf8()};
    }
}

QByteArray MetricsEndpoint::metricsText() const
{
    PrometheusWriter w;
    w.family("qnmactva_connections_open", "gauge", "Client connections accepted and not yet ended.");
    w.sample("qnmactva_connections_open", {}, uint64_t(d->listener.connectionCount()));
    w.family("qnmactva_reply_bytes_in_flight", "gauge", "Bytes of replies being built or waiting to be sent.");
    w.sample("qnmactva_reply_bytes_in_flight", {}, uint64_t(d->listener.replyBytesInFlight()));
    // The remote layer's refusals, counted where they are logged.
    using remote::Refusal;
    static const std::pair<Refusal, const char *> kinds[] = {
        {Refusal::LoginFailed, "login_failed"},          {Refusal::LoginThrottled, "login_throttled"},
        {Refusal::StopRefused, "stop_refused"},          {Refusal::FrameTooLarge, "frame_too_large"},
        {Refusal::UnknownClass, "unknown_class"},        {Refusal::NotActivated, "not_activated"},
        {Refusal::CallBeforeLogin, "call_before_login"}, {Refusal::BadRequest, "bad_request"},
        {Refusal::ConnectionCap, "connection_cap"},      {Refusal::AddressShare, "address_share"},
        {Refusal::NoResources, "no_resources"},          {Refusal::LoginDeadline, "login_deadline"},
        {Refusal::ReplyBudget, "reply_budget"},
    };
    const remote::RefusalLog &refusals = remote::RefusalLog::instance();
    w.family("qnmactva_refusals_total", "counter", "Refusals of the remote layer and the service, by kind.");
    for (const auto &[kind, name] : kinds)
        w.sample("qnmactva_refusals_total", QString("kind=\"%1\"").arg(QLatin1String(name)), uint64_t(refusals.total(kind)));
    w.family("qnmactva_connections_refused_total", "counter",
             "Connections refused or closed before their login, by reason.");
    for (const auto &[kind, name] : kinds)
        if (kind == Refusal::ConnectionCap || kind == Refusal::AddressShare || kind == Refusal::NoResources
            || kind == Refusal::LoginDeadline)
            w.sample("qnmactva_connections_refused_total", QString("reason=\"%1\"").arg(QLatin1String(name)),
                     uint64_t(refusals.total(kind)));
    return (metrics().prometheusText() + w.text()).toUtf8();
}

} // namespace server
