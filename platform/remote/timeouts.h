#pragma once
// Bounds on every blocking wait of the remote layer, in milliseconds. kNoTimeout waits without limit.

namespace remote {

constexpr int kNoTimeout = -1;

// Client: TCP connection, TLS handshake and the hello exchange together.
constexpr int kDefaultConnectTimeoutMs = 10'000;
// Either side: until a frame has been handed to the network.
constexpr int kDefaultWriteTimeoutMs = 30'000;
// Client: from sending a request until the first byte of its reply. Long, because a liquidation
// runs inside one call.
constexpr int kDefaultCallTimeoutMs = 600'000;
// Either side: once a frame has begun to arrive, until its last byte.
constexpr int kDefaultFrameTimeoutMs = 30'000;
// Server: from accepting a connection until its first request (TLS handshake included).
constexpr int kDefaultHelloTimeoutMs = 30'000;
// Server: from accepting a connection until its login, whatever it sends meanwhile.
constexpr int kDefaultLoginTimeoutMs = 30'000;
// Server: between later requests of a connection that has logged in. A desktop client keeps its connection open,
// unused, for as long as its form is open, so the default is generous: 30 minutes.
constexpr int kDefaultIdleTimeoutMs = 30 * 60'000;

struct ClientTimeouts {
    int connectMs = kDefaultConnectTimeoutMs;
    int writeMs = kDefaultWriteTimeoutMs;
    int callMs = kDefaultCallTimeoutMs;
    int frameMs = kDefaultFrameTimeoutMs;

    // The defaults, with QANTOR_REMOTE_CONNECT_TIMEOUT_MS and QANTOR_REMOTE_CALL_TIMEOUT_MS, when set
    // to a whole number, replacing the connect and call limits.
    static ClientTimeouts fromEnvironment();
};

} // namespace remote
