#pragma once
// What the worker's tests talk to:
//  - StubAppServer: a small application server on the real wire protocol that records which class
//    each connection activated and every call it received, answers ProgramLogin and Procesar as the
//    test asks, can hold Procesar until released, and can act as a bridge that forwards
//    ProgramLogin to the classic server named by Set_Appserver, as the .NET edition does;
//  - Relay: a TCP relay in front of a server that can cut its clients' connections at any moment,
//    which is how a server that dies in the middle of a call looks to the client.
// None of them needs an application object or an event loop.

#include "platform/remote/connection.h"
#include "platform/remote/registry.h"
#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/apartment.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace thliqtest {

inline const QString kClassicGuid = QStringLiteral("{61C78352-B54E-4765-9554-FD05FF88E4AC}");
inline const QString kClassicName = QStringLiteral("QNmActva.QNmActvaDmr");
inline const QString kNetGuid = QStringLiteral("{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}");
inline const QString kNetName = QStringLiteral("QNmActvaBD.QNmActva");
inline const QString kNetToken = QStringLiteral("3b9d0e71a5c2f486");

// Upper bound of every wait of these tests: reached only when something hangs.
constexpr auto kHangGuard = std::chrono::seconds(60);

class StubAppServer : public remote::Service {
public:
    struct Received {
        int connection;
        QString classId;  // the class this connection activated
        QString method;
        QVector<rtl::Variant> args; // as they arrived
    };

    // Set before a run.
    QString password = QStringLiteral("clave");
    QString refusal = QStringLiteral("Clave errada para el usuario en el servidor de pruebas");
    rtl::Variant procesarResult = int32_t(0);
    bool holdProcesar = false; // Procesar waits for release() (or the end of the stub)
    bool bridge = false;       // ProgramLogin goes to the classic server named by Set_Appserver

    void opened(remote::Session &session) override
    {
        if (bridge)
            rtl::CoInitialize(); // the forwarded calls run on this connection's thread
        std::lock_guard lock(m_mutex);
        m_activated.append(session.classId);
        m_changed.notify_all();
    }

    void closed(remote::Session &session) override
    {
        std::unique_ptr<remote::TRemoteConnection> upstream;
        {
            std::lock_guard lock(m_mutex);
            ++m_closed;
            if (auto it = m_upstream.find(session.connectionId); it != m_upstream.end()) {
                upstream = std::move(it->second);
                m_upstream.erase(it);
            }
            m_changed.notify_all();
        }
        upstream.reset(); // on its own thread, as a connection must be freed
        if (bridge)
            rtl::CoUninitialize();
    }

    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_received.append({session.connectionId, session.classId, method, args});
        }
        if (method == QLatin1StringView("Set_Appserver")) {
            std::lock_guard lock(m_mutex);
            m_target[session.connectionId] = args.value(1).toString();
            return rtl::Variant();
        }
        if (method == QLatin1StringView("ProgramLogin"))
            return bridge ? forwardLogin(session, args) : login(args);
        if (method == QLatin1StringView("Procesar")) {
            if (holdProcesar) {
                std::unique_lock lock(m_mutex);
                m_inProcesar = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, kHangGuard, [this] { return m_released; });
            }
            args[1] = rtl::Variant::arrayOf({int32_t(99)}); // neither of these is the worker's business
            args[2] = rtl::Variant::oleStr(QStringLiteral("texto que el hilo no usa"));
            return procesarResult;
        }
        throw remote::RemoteError(QStringLiteral("Método desconocido: %1").arg(method));
    }

    QByteArray fetch(remote::Session &, const QString &provider, const QString &, const QVector<remote::ParamValue> &) override
    {
        throw remote::RemoteError(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    }

    // Drops what was recorded, for the next row of a table (between runs only).
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_activated.clear();
        m_closed = 0;
        m_received.clear();
        m_target.clear();
    }

    // Waits until a held Procesar has begun; false when it never did.
    bool waitInProcesar()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [this] { return m_inProcesar; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Waits until every activated connection has ended; the number still open.
    int waitAllClosed()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kHangGuard, [this] { return m_closed >= m_activated.size(); });
        return int(m_activated.size()) - m_closed;
    }

    QStringList activated() const
    {
        std::lock_guard lock(m_mutex);
        return m_activated;
    }
    QVector<Received> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    QStringList methods() const
    {
        QStringList names;
        for (const Received &r : received())
            names.append(r.method);
        return names;
    }
    // The arguments of the first call of `method` (empty when it never came).
    QVector<rtl::Variant> argsOf(const QString &method) const
    {
        for (const Received &r : received())
            if (r.method == method)
                return r.args;
        return {};
    }

private:
    rtl::Variant login(QVector<rtl::Variant> &args) const
    {
        if (args.at(0)[2].toString() == password) {
            args[1] = rtl::Variant::arrayOf({int32_t(4711)});
            return int32_t(0);
        }
        args[2] = rtl::Variant::oleStr(refusal);
        return int32_t(1);
    }

    // The bridge's login: the classic server on the computer Set_Appserver named, through the same
    // object registry the client uses.
    rtl::Variant forwardLogin(remote::Session &session, QVector<rtl::Variant> &args)
    {
        remote::TRemoteConnection *upstream = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_target.count(session.connectionId))
                throw remote::RemoteError(QStringLiteral("Puente sin destino: Set_Appserver no se llamó antes de ProgramLogin"));
            auto &slot = m_upstream[session.connectionId];
            if (!slot) {
                slot = std::make_unique<remote::TRemoteConnection>();
                slot->setComputerName(m_target[session.connectionId]);
                slot->setServerGUID(kClassicGuid);
                slot->setServerName(kClassicName);
            }
            upstream = slot.get();
        }
        upstream->Open();
        return upstream->call(QStringLiteral("ProgramLogin"), args);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_activated;
    int m_closed = 0;
    QVector<Received> m_received;
    std::map<int, QString> m_target;
    std::map<int, std::unique_ptr<remote::TRemoteConnection>> m_upstream;
    bool m_inProcesar = false;
    bool m_released = false;
};

// Both editions of the server, as a stub serves them.
inline QVector<remote::ServedClass> bothEditions()
{
    return {{kClassicGuid, kClassicName, QString()}, {kNetGuid, kNetName, kNetToken}};
}

// A TCP relay on 127.0.0.1 to a server on 127.0.0.1:target. cutAll() ends every client connection
// as a dying server does (the client reads the end of the stream), whatever is in progress.
class Relay {
public:
    explicit Relay(quint16 target) : m_target(target)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listen, 8) != 0)
            return;
        socklen_t size = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~Relay()
    {
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR); // ends the blocking accept
        if (m_acceptor.joinable())
            m_acceptor.join();
        cutAll();
        for (std::thread &pump : m_pumps)
            pump.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    quint16 port() const { return m_port; }

    void cutAll()
    {
        std::lock_guard lock(m_mutex);
        for (int client : m_clients)
            ::shutdown(client, SHUT_RDWR);
    }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptLoop()
    {
        for (;;) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(m_target);
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_clients.push_back(client);
            m_pumps.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    // Copies bytes both ways until either side ends; the sockets are closed only here.
    void pump(int client, int server)
    {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16 * 1024];
        bool open = true;
        while (open && ::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2 && open; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                open = n > 0 && writeAll(fds[1 - i].fd, buffer, n);
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        {
            std::lock_guard lock(m_mutex);
            m_clients.remove(client);
        }
        ::close(client);
        ::close(server);
    }

    static bool writeAll(int fd, const char *data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    quint16 m_target;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<int> m_clients;
    std::list<std::thread> m_pumps;
};

} // namespace thliqtest
