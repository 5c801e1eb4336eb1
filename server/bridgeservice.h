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
    rtl::Variant setAppserver(remote::Session &session, QVector<rtl::Variant> &args);
    remote::TRemoteConnection &forward(const remote::Session &session, const QString &what);

    QString m_registryPath;
    std::mutex m_mutex; // guards the map only; each connection is used by its own thread alone
    std::map<int, std::unique_ptr<remote::TRemoteConnection>> m_forwards;
};

} // namespace server
