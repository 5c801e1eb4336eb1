#pragma once
// A raw TCP echo on the loopback, the baseline of a remote call's round trip: one blocking thread
// per connection, as the remote server runs, and Nagle's delay off on both ends.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace bench {

// A listening socket on 127.0.0.1 with a free port; its address.
inline sockaddr_in listenOnLoopback(int &listener)
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        std::abort();
    return address;
}

struct TcpEcho {
    TcpEcho()
    {
        const sockaddr_in address = listenOnLoopback(listener);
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
        if (::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            std::abort();
        noDelay(client);
    }
    ~TcpEcho()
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

    // Sends `size` bytes and waits for them to come back, once per benchmark iteration.
    void roundTrips(benchmark::State &state, size_t size)
    {
        std::string message(size, 'e');
        std::string back(size, '\0');
        for (auto _ : state) {
            if (::send(client, message.data(), size, 0) != ssize_t(size))
                std::abort();
            size_t got = 0;
            while (got < size) {
                const ssize_t n = ::recv(client, back.data() + got, size - got, 0);
                if (n <= 0)
                    std::abort();
                got += size_t(n);
            }
        }
        state.SetLabel(std::to_string(size) + " B message");
    }

    int listener = -1;
    int client = -1;
    std::thread server;
};

// A raw TCP transfer on the loopback, the baseline of a bulk fetch: the client sends a request of
// `requestSize` bytes and the server, on its own blocking thread, answers `replySize` bytes that it
// holds ready; the client receives them into a buffer of their own, allocated for that answer as a
// received packet is.
struct TcpBulk {
    TcpBulk(size_t requestSize, size_t replySize) : requestSize(requestSize), replySize(replySize), reply(replySize, 'x')
    {
        const sockaddr_in address = listenOnLoopback(listener);
        server = std::thread([this] {
            const int peer = ::accept(listener, nullptr, nullptr);
            TcpEcho::noDelay(peer);
            std::string request(this->requestSize, '\0');
            for (;;) {
                if (!receiveAll(peer, request.data(), request.size()))
                    break;
                size_t sent = 0;
                while (sent < reply.size()) {
                    const ssize_t n = ::send(peer, reply.data() + sent, reply.size() - sent, 0);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
            }
            ::close(peer);
        });
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            std::abort();
        TcpEcho::noDelay(client);
    }
    ~TcpBulk()
    {
        ::close(client);
        server.join();
        ::close(listener);
    }

    static bool receiveAll(int fd, char *data, size_t size)
    {
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd, data + got, size - got, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }

    void transfers(benchmark::State &state)
    {
        const std::string request(requestSize, 'r');
        for (auto _ : state) {
            if (::send(client, request.data(), request.size(), 0) != ssize_t(request.size()))
                std::abort();
            std::unique_ptr<char[]> buffer(new char[replySize]);
            if (!receiveAll(client, buffer.get(), replySize))
                std::abort();
            benchmark::DoNotOptimize(buffer.get());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(replySize));
        state.SetLabel(std::to_string(requestSize) + " B request, " + std::to_string(replySize) + " B answer");
    }

    size_t requestSize, replySize;
    std::string reply;
    int listener = -1;
    int client = -1;
    std::thread server;
};

} // namespace bench
