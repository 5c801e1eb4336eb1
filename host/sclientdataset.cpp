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
    return db::readDataPacket(m_remoteServer->Fetch(m_providerName, m_commandText, Params()));
}
