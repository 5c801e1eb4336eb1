// ReConsultar: (re)opening a parameterised dataset with a list of values by parameter position.

#include "UGnLibre/data/gnlibredatos.h"

#include "platform/db/dataset.h"
#include "platform/rtl/exception.h"

namespace {

using db::TFieldType;

bool sinValor(const rtl::Variant &valor)
{
    return valor.isEmpty() || valor.isNull();
}

// True when every value is present and equal to its parameter. Values that the platform cannot
// compare (a text that is no number against a number) count as different: a requery is always safe.
bool mismosValores(const db::TDataSet &dataset, const QVector<rtl::Variant> &valores)
{
    if (valores.isEmpty())
        return false;
    for (int i = 0; i < valores.size(); ++i) {
        if (sinValor(valores[i]))
            return false;
        const rtl::Variant &actual = dataset.Params().Items(i)->Value();
        try {
            if (actual != valores[i])
                return false;
        } catch (const rtl::EVariantError &) {
            return false;
        }
    }
    return true;
}

// Assignment by the value's own type, for parameters whose declared type does not decide.
void asignarPorValor(db::TParam &param, const rtl::Variant &valor)
{
    switch (valor.type() & 0x0FFF /* without the array and by-reference flags */) {
    case rtl::varSmallint: param.setAsSmallInt(int16_t(valor.toInt())); return;
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
    case rtl::varLongWord:
    case rtl::varUInt64: param.setAsInteger(valor.toInt()); return;
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varCurrency: param.setAsFloat(valor.toDouble()); return;
    case rtl::varDate: param.setAsDateTime(valor.toDate()); return;
    case rtl::varOleStr:
    case rtl::varString:
    case rtl::varUString: param.setAsString(valor.toString()); return;
    default: // 64-bit signed, Boolean and the rest go in unchanged
        param.setValue(valor);
        return;
    }
}

void asignar(db::TParam &param, const rtl::Variant &valor)
{
    switch (param.DataType()) {
    case TFieldType::ftString: param.setAsString(valor.toString()); return;
    case TFieldType::ftSmallint:
        // The low 16 bits of the 32-bit value, as the platform's 16-bit typecast cuts it.
        param.setAsSmallInt(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(valor.toInt()))));
        return;
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLongWord:
    case TFieldType::ftShortint:
    case TFieldType::ftByte: param.setAsInteger(valor.toInt()); return;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftSingle: param.setAsFloat(valor.toDouble()); return;
    case TFieldType::ftDate: param.setAsDate(valor.toDate()); return;
    case TFieldType::ftDateTime: param.setAsDateTime(valor.toDate()); return;
    default: asignarPorValor(param, valor); return;
    }
}

void reConsultar(db::TDataSet *dataset, const QVector<rtl::Variant> &valores, bool forzar)
{
    if (!dataset)
        throw rtl::Exception(QStringLiteral("ReConsultar: no se indicó el conjunto de datos"));

    const bool requerir = forzar || !dataset->Active() || !mismosValores(*dataset, valores);
    if (requerir) {
        dataset->Close();
        for (int i = 0; i < valores.size(); ++i) {
            if (sinValor(valores[i]))
                continue;
            asignar(*dataset->Params().Items(i), valores[i]);
        }
        const db::TParams &params = dataset->Params();
        for (int i = 0; i < params.Count(); ++i) {
            const db::TParam *param = params.Items(i);
            if (param->ParamType() == db::ptInput && param->IsNull())
                throw rtl::Exception(
                    QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2").arg(i + 1).arg(dataset->Name()));
        }
        dataset->Open();
    }
    if (dataset->Active() && !dataset->IsEmpty())
        dataset->First();
}

} // namespace

void TGnLibreDatos::ReConsultar(SClientDataSet *pQry, const QVector<rtl::Variant> &pVrValores)
{
    reConsultar(pQry, pVrValores, false);
}

void TGnLibreDatos::ReConsultar(sql::TADQuery *pQry, const QVector<rtl::Variant> &pVrValores)
{
    reConsultar(pQry, pVrValores, false);
}

void TGnLibreDatos::ReConsultar(SClientDataSet *pQry, const QVector<rtl::Variant> &pVrValores, bool pBoForzar)
{
    reConsultar(pQry, pVrValores, pBoForzar);
}

void TGnLibreDatos::ReConsultar(sql::TADQuery *pQry, const QVector<rtl::Variant> &pVrValores, bool pBoForzar)
{
    reConsultar(pQry, pVrValores, pBoForzar);
}
