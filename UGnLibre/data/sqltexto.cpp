// SQL statement utilities: the WHERE clause of a command text, a query's ORDER BY, the words of a
// phrase, a grid's column by field name and a dataset found again through its owner's name.
// Keywords are found as plain substrings of an upper-cased copy; nothing here parses SQL.

#include "UGnLibre/data/gnlibredatos.h"

#include "host/application.h"
#include "platform/db/dataset.h"
#include "platform/db/datasettablemodel.h"
#include "platform/rtl/exception.h"
#include "platform/sql/sqlnames.h"

#include <QTableView>

namespace {

// Upper case of a..z only, as the platform's UpperCase: positions in the copy are positions in the
// original (a full Unicode upper case may change the length, "ß" -> "SS").
QString mayusculasAscii(const QString &texto)
{
    QString copia = texto;
    for (QChar &c : copia)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return copia;
}

// Trim's test: nothing left once the characters of codes 0 to 32 are removed at both ends.
bool soloControl(const QString &texto)
{
    for (QChar c : texto)
        if (c.unicode() > 32)
            return false;
    return true;
}

} // namespace

QString TGnLibreDatos::SentenciaWhere(SClientDataSet *pQry)
{
    const QString texto = pQry->CommandText();
    const QString u = mayusculasAscii(texto);
    const int p = u.indexOf(QLatin1String("WHERE")); // 0-based start of the clause
    if (p < 0)
        return QString();
    int e = texto.size(); // 0-based end, exclusive
    const int g = u.indexOf(QLatin1String("GROUP BY"));
    if (g >= 0)
        e = g;
    const int o = u.indexOf(QLatin1String("ORDER BY"));
    if (o >= 0)
        e = o; // ORDER BY wins wherever the two stand
    if (e <= p)
        return QString();
    return texto.mid(p, e - p);
}

void TGnLibreDatos::VerOrden(sql::TADQuery *pQuery, const QString &pStFiltro)
{
    // The list is spliced into the statement: only a list of order items may get there.
    if (!sql::IsOrderList(pStFiltro))
        throw rtl::Exception(QStringLiteral("Orden no válido: %1").arg(pStFiltro));
    pQuery->Close();
    QStringList lineas = pQuery->SQL();
    const QString texto = pQuery->Text();
    const int q = mayusculasAscii(texto).indexOf(QLatin1String("ORDER BY"));
    if (q >= 0)
        lineas = QStringList{texto.left(q)};
    lineas.append(QStringLiteral(" ORDER BY ") + pStFiltro);
    pQuery->setSQL(lineas);
    pQuery->Open();
}

TArrayPalabras TGnLibreDatos::SepararPalabras(const QString &pStFrase)
{
    TArrayPalabras palabras;
    QString palabra;
    for (QChar c : pStFrase) {
        if (c == u' ') {
            if (!soloControl(palabra))
                palabras.append(palabra);
            palabra.clear();
        } else {
            palabra.append(c);
        }
    }
    if (!soloControl(palabra))
        palabras.append(palabra);
    return palabras;
}

int32_t TGnLibreDatos::NumeroColumna(QTableView *Grilla, const QString &NomCampo)
{
    auto *modelo = qobject_cast<db::DataSetTableModel *>(Grilla->model());
    if (!modelo || !modelo->dataSet())
        throw rtl::EListError(QStringLiteral("Índice de lista fuera de límites (0)"));
    const db::TFields &campos = modelo->dataSet()->Fields();
    // No bound of its own: past the last column the field list raises its index error.
    for (int i = 0;; ++i)
        if (campos.Fields(i)->FieldName() == NomCampo)
            return i;
}

db::TDataSet *TGnLibreDatos::BuscarDataset(db::TDataSet *pDataset, const QObject *pOwner)
{
    if (!pDataset || !pOwner)
        return pDataset;
    const QString nombre = pOwner->objectName();
    if (!nombre.contains(u'_'))
        return pDataset;
    for (int i = 0; i < Application->ComponentCount(); ++i) {
        QObject *componente = Application->ComponentObject(i);
        // Component names compare as the platform's FindComponent does: ignoring case.
        if (!componente || componente->objectName().compare(nombre, Qt::CaseInsensitive) != 0)
            continue;
        const auto *duenio = dynamic_cast<const TDataSetOwner *>(componente);
        return duenio ? duenio->FindDataSet(pDataset->Name()) : nullptr;
    }
    // The application does not own a component of that name (the owner belongs to a form, say):
    // the dataset in hand is the best answer there is.
    return pDataset;
}
