#include "host/sclientdataset.h"

#include "host/sdcomconnection.h"
#include "platform/db/datapacket.h"

SDCOMConnection *SClientDataSet::RemoteServer() const
{
    return m_remoteServer;
}

void SClientDataSet::setRemoteServer(SDCOMConnection *connection)
{
    m_remoteServer = connection;
}

db::PacketData SClientDataSet::fetchData()
{
    if (m_providerName.isEmpty() || !m_remoteServer)
        return db::TClientDataSet::fetchData();
    // Each piece of the answer becomes rows as it arrives; only the rows are kept.
    db::PacketAssembler answer;
    m_remoteServer->FetchPieces(m_providerName, m_commandText, Params(),
                                [&answer](QByteArray &&piece) { answer.add(piece); });
    return answer.take();
}

db::StoredPacket SClientDataSet::fetchRecords()
{
    if (m_providerName.isEmpty() || !m_remoteServer)
        return db::TClientDataSet::fetchRecords();
    db::PacketAssembler answer(db::PacketAssembler::Keep::Store);
    const auto progress = [&](bool finished) {
        if (OnFetchProgress)
            OnFetchProgress(answer.rows(), finished);
    };
    try {
        m_remoteServer->FetchPieces(m_providerName, m_commandText, Params(), [&](QByteArray &&piece) {
            answer.add(piece);
            piece = QByteArray(); // let go before the next one arrives
            progress(false);
        });
    } catch (...) {
        progress(true);
        throw;
    }
    progress(true);
    return answer.takeStored();
}
