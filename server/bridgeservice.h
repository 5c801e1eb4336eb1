#pragma once
// The .NET edition of the server, as a local bridge: a client activates it under the .NET class id
// and program id on its own computer, tells it with Set_Appserver(protocol, server computer) which
// classic server to use, and from then on every call and provider fetch of that client connection
// is forwarded to the classic server over a connection of its own (platform/remote/connection.h),
// with the by-reference arguments, the results and the error texts coming back unchanged.
//
// Each client connection has its own forward connection, opened by Set_Appserver on the client
// connection's thread and closed with it; a second Set_Appserver replaces it. Calls before
// Set_Appserver are refused.
//
// The classic server may go away and come back (a restart, a crash) while the client stays
// connected here. The bridge keeps the values of the client's last successful ProgramLogin, and
// when the forward connection is found lost it opens a new one and logs in again with them, as
// the client's own connection component does towards a server it reaches directly: a call that
// finds a connection that was open broken (closed by the server or failed in transport, not timed
// out) is made once more on the new connection; a timeout, a fetch that already handed a piece on,
// or a classic server that cannot be reached leaves the original failure, and the next call tries
// to connect again. The classic server gives the new login a new session number; the numbers the
// client already uses stay valid.

#include "platform/remote/service.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace remote {
class TRemoteConnection;
}

namespace server {

class BridgeService : public remote::Service {
public:
    // The classic server is found in the object registry at `registryPath` (empty: the default).
    explicit BridgeService(QString registryPath = {});
    ~BridgeService() override;

    void opened(remote::Session &session) override;
    void closed(remote::Session &session) override;
    rtl::Variant call(remote::Session &session, const QString &method, QVector<rtl::Variant> &args) override;
    QByteArray fetch(remote::Session &session, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override;
    // Each piece of the classic server's answer goes on to the client as it arrives.
    void fetchInPieces(remote::Session &session, const QString &provider, const QString &commandText,
                       const QVector<remote::ParamValue> &params, remote::FetchWriter &out) override;

private:
    struct Forward;
    rtl::Variant setAppserver(remote::Session &session, QVector<rtl::Variant> &args);
    Forward &forward(const remote::Session &session, const QString &what);
    // Runs `action` on the open forward connection with its session, by remote::withResumedSession's
    // rule (`*handedOn`: part of the answer went on to the client).
    template <typename F>
    auto withSession(const remote::Session &session, Forward &target, F action, const bool *handedOn = nullptr)
        -> decltype(action());
    void reopen(const remote::Session &session, Forward &target);

    QString m_registryPath;
    std::mutex m_mutex; // guards the map only; each forward is used by its own connection's thread alone
    std::map<int, std::unique_ptr<Forward>> m_forwards;
};

} // namespace server
