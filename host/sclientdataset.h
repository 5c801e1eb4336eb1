#pragma once
// SClientDataSet: the host product's client dataset, fed by a named provider of the application
// server through an SDCOMConnection. Opening (and Refresh) sends the command text and the typed
// parameters to the provider and loads the data packet it answers; persistent fields keep their
// titles and types across opens, as for any dataset. Without a provider or a remote server it is a
// plain in-memory dataset (CreateDataSet, LoadFromXml...). The answer is read piece by piece as it
// arrives (platform/remote: a fetch in pieces), so a selection of any size opens, holding its rows
// and never the whole packet.
//
//     QryNmActva.setProviderName("DtsPNmActva");
//     QryNmActva.setRemoteServer(FrmNmActva->DCOMCnction);
//     QryNmActva.Params().ParamByName("FEC_PAGD")->setAsDateTime(desde);
//     QryNmActva.Open();   // one fetch; AfterOpen runs afterwards
//
// A failed fetch raises the connection's error (server text, or a text naming server and call)
// and leaves the dataset closed.

#include "host/hostexport.h"
#include "platform/db/clientdataset.h"

#include <QPointer>
#include <QString>
#include <functional>

class SDCOMConnection;

class QANTOR_HOST_EXPORT SClientDataSet : public db::TClientDataSet {
public:
    SClientDataSet() = default;

    const QString &CommandText() const { return m_commandText; }
    void setCommandText(const QString &text) { m_commandText = text; }
    const QString &ProviderName() const { return m_providerName; }
    void setProviderName(const QString &name) { m_providerName = name; }
    // The connection is watched: once freed the dataset has no remote server.
    SDCOMConnection *RemoteServer() const;
    void setRemoteServer(SDCOMConnection *connection);

    // Settings the host product's designer stores with the component. The application server this
    // framework talks to takes the company from the session and fills the audit columns itself, so
    // they are kept for the data modules that set them and change nothing here.
    int Company = 0;
    bool SAuditFields = false;

    // Called after each piece of a fetch's answer is read, with the rows read so far, so that a form
    // can show how a long fetch goes, and once more with `finished` when the answer is all read or
    // the fetch failed (before the rows are opened on). It may paint; it must not touch this dataset.
    std::function<void(int rows, bool finished)> OnFetchProgress;

protected:
    db::PacketData fetchData() override;
    // The answer's pieces read straight into the compact store as they arrive.
    db::StoredPacket fetchRecords() override;

private:
    QString m_commandText;
    QString m_providerName;
    QPointer<SDCOMConnection> m_remoteServer;
};
