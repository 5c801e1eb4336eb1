#pragma once
// A raw TCP echo on the loopback, the baseline of a remote call's round trip: one blocking thread
// per connection, as the remote server runs, and Nagle's delay off on both ends.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

struct TcpEcho {
    TcpEcho()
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

} // namespace bench
