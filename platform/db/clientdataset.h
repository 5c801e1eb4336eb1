#pragma once
// TClientDataSet: a dataset held in memory. It is created from its field definitions, or loaded
// from an XML data packet (which then gives its fields), and saved to one.
//
//   TClientDataSet cds;
//   cds.FieldDefs().Add("TXT_ERRO", TFieldType::ftString, 1024);
//   cds.CreateDataSet();              // open and empty
//   cds.Append(); cds.FieldByName("TXT_ERRO")->setAsString("..."); cds.Post();
//   QByteArray xml = cds.SaveToXml();
//
// Loading replaces the fields and the records and leaves the dataset open on its first record; a
// packet that does not read leaves the dataset as it was. Saving writes every record, filtered or
// not, after posting a pending edit.

#include "platform/db/dataset.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace db {

class TClientDataSet : public TDataSet {
public:
    TClientDataSet() = default;

    // Opens with no records on the field definitions (or, without any, on the persistent fields);
    // closes first when open. EDatabaseError "No se puede crear el conjunto de datos: no tiene
    // definiciones de campos" with neither.
    void CreateDataSet();
    // Drops every record (open dataset).
    void EmptyDataSet();

    void LoadFromXml(const QByteArray &xml);
    QByteArray SaveToXml();
    // rtl::EInOutError "No se puede abrir el archivo "<path>"" / "No se puede crear el archivo ..."
    void LoadFromFile(const QString &path);
    void SaveToFile(const QString &path);
    // The packet as text (UTF-8 XML), as the platform's XMLData property.
    QString XMLData();
    void setXMLData(const QString &xml);

    // Every record with the field definitions; empty when closed.
    PacketData Data();
    void setData(const PacketData &data);

protected:
    // The data handed over by CreateDataSet, a load or setData; on Refresh, the records held.
    PacketData fetchData() override;

private:
    void openOn(PacketData data);
    std::optional<PacketData> m_pending;
};

} // namespace db
