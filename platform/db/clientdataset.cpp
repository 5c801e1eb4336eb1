/*
 * Keeps a dataset's records in memory by supplying the base class with data when it opens.
 * Creation, loads and setData go through openOn(), which parks the data in m_pending and calls
 * Open(); fetchData() then hands it over, once. Saving goes the other way, from Data() to the
 * packet writer.
 */
#include "platform/db/clientdataset.h"

#include "platform/rtl/exception.h"

#include <QFile>
#include <QSaveFile>

namespace db {

PacketData TClientDataSet::fetchData()
{
    if (m_pending) {
        PacketData data = std::move(*m_pending);
        m_pending.reset();
        return data;
    }
    // No data is waiting and the dataset is open, so this is a refresh: the current records are
    // supplied again.
    if (Active())
        return snapshot();
    return TDataSet::fetchData();
}

void TClientDataSet::openOn(PacketData data)
{
    Close();
    m_pending = std::move(data);
    try {
        Open();
    } catch (...) {
        // Data left over from a failed open must not turn up in a later one.
        m_pending.reset();
        throw;
    }
}

void TClientDataSet::CreateDataSet()
{
    PacketData data;
    data.fields = FieldDefs().list();
    if (data.fields.isEmpty()) {
        for (int i = 0; i < Fields().Count(); ++i)
            data.fields.append(Fields()[i]->Def());
    }
    if (data.fields.isEmpty())
        error(QString::fromUtf8("No se puede crear el conjunto de datos: no tiene definiciones de campos"));
    openOn(std::move(data));
}

void TClientDataSet::EmptyDataSet()
{
    clearRecords();
}

void TClientDataSet::LoadFromXml(const QByteArray &xml)
{
    // The packet is parsed before openOn() closes anything, so an unreadable one leaves the
    // dataset untouched.
    openOn(readDataPacket(xml));
}

QByteArray TClientDataSet::SaveToXml()
{
    return writeDataPacket(Data());
}

void TClientDataSet::LoadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw rtl::EInOutError(QString::fromUtf8("No se puede abrir el archivo \"%1\"").arg(path));
    LoadFromXml(file.readAll());
}

void TClientDataSet::SaveToFile(const QString &path)
{
    const QByteArray xml = SaveToXml();
    // Written aside and renamed over the old file: a failed save never leaves half a packet.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit())
        throw rtl::EInOutError(QString::fromUtf8("No se puede crear el archivo \"%1\"").arg(path));
}

QString TClientDataSet::XMLData()
{
    return QString::fromUtf8(SaveToXml());
}

void TClientDataSet::setXMLData(const QString &xml)
{
    LoadFromXml(xml.toUtf8());
}

PacketData TClientDataSet::Data()
{
    if (!Active())
        return PacketData();
    // Settles a pending edit first, so the snapshot includes it.
    CheckBrowseMode();
    return snapshot();
}

void TClientDataSet::setData(const PacketData &data)
{
    openOn(data);
}

} // namespace db
