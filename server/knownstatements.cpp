#include "server/knownstatements.h"

#include "server/sqlvalues.h"

#include <cmath>

namespace server {

QString normalizeSql(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            blank = !result.isEmpty();
            continue;
        }
        if (blank)
            result += u' ';
        blank = false;
        result += c;
    }
    return result;
}

QString selectionCommandText()
{
    static const QStringList lines = {
        "SELECT",
        "  NM_ENCAR.COD_EMPL,",
        "  BI_EMPLE.NOM_EMPL,",
        "  BI_EMPLE.APE_EMPL,",
        "  NM_ENCAR.NRO_CONT,",
        "  NM_ENCAR.FEC_IENC,",
        "  NM_ENCAR.FEC_FENC",
        "FROM NM_ENCAR, BI_EMPLE",
        "WHERE NM_ENCAR.COD_EMPR = BI_EMPLE.COD_EMPR",
        "  AND NM_ENCAR.COD_EMPL = BI_EMPLE.COD_EMPL",
        "  AND NM_ENCAR.TIP_ENCA = 'C'",
        "  AND (NM_ENCAR.FEC_INIC BETWEEN :FEC_PAGD AND :FEC_PAGH",
        "       OR NM_ENCAR.FEC_FINA BETWEEN :FEC_PAGD AND :FEC_PAGH",
        "       OR :FEC_PAGD BETWEEN NM_ENCAR.FEC_INIC AND NM_ENCAR.FEC_FINA",
        "       OR :FEC_PAGH BETWEEN NM_ENCAR.FEC_INIC AND NM_ENCAR.FEC_FINA)",
        "  AND NM_ENCAR.FEC_IENC <= :FEC_IPER",
    };
    return lines.join("\r\n") + "\r\n";
}

QString deleteLogDetailText()
{
    return " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
           "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
           "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ";
}

QString deleteLogHeaderText()
{
    return " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
           "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND "
           "(UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ";
}

QString deleteProcessRecordText()
{
    return " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND"
           "        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ";
}

QString countriesText()
{
    return "select * from gn_paise";
}

QString departmentsText()
{
    return "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0";
}

QString municipalitiesText()
{
    return "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0";
}

QString localitiesText()
{
    return "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0";
}

} // namespace server

namespace server {

namespace {

// Which assignments the selection holds, after the tables are joined: the span FEC_INIC..FEC_FINA
// meets the period and FEC_IENC is not after the cut-off, all compared by day whatever time of day a
// stored date carries (a date is at least day D when it is not below the text of D alone, and at most
// day D when it is below the text of the day after). Values by position: see selectionValues().
const char *const SelectionFilter = " NM_ENCAR.TIP_ENCA = 'C'"
                                    " AND ((NM_ENCAR.FEC_INIC >= ? AND NM_ENCAR.FEC_INIC < ?)"
                                    " OR (NM_ENCAR.FEC_FINA >= ? AND NM_ENCAR.FEC_FINA < ?)"
                                    " OR (NM_ENCAR.FEC_INIC < ? AND NM_ENCAR.FEC_FINA >= ?)"
                                    " OR (NM_ENCAR.FEC_INIC < ? AND NM_ENCAR.FEC_FINA >= ?))"
                                    " AND NM_ENCAR.FEC_IENC < ?"
                                    " AND NM_ENCAR.COD_EMPR = ?";
const char *const SelectionOrder = " ORDER BY NM_ENCAR.COD_EMPL, NM_ENCAR.NRO_CONT, NM_ENCAR.RMT_ENCA";

} // namespace

QString selectionQuery()
{
    return QString("SELECT NM_ENCAR.COD_EMPL, BI_EMPLE.NOM_EMPL, BI_EMPLE.APE_EMPL, NM_ENCAR.NRO_CONT,"
                   " NM_ENCAR.FEC_IENC, NM_ENCAR.FEC_FENC"
                   " FROM NM_ENCAR, BI_EMPLE"
                   " WHERE NM_ENCAR.COD_EMPR = BI_EMPLE.COD_EMPR"
                   " AND NM_ENCAR.COD_EMPL = BI_EMPLE.COD_EMPL AND")
           + SelectionFilter + SelectionOrder;
}

QString selectionCountQuery()
{
    return QString("SELECT COUNT(*) FROM NM_ENCAR INNER JOIN BI_EMPLE ON (NM_ENCAR.COD_EMPR = BI_EMPLE.COD_EMPR"
                   " AND NM_ENCAR.COD_EMPL = BI_EMPLE.COD_EMPL) WHERE")
           + SelectionFilter;
}

QVariantList selectionValues(rtl::TDateTime from, rtl::TDateTime to, rtl::TDateTime cutoff, int company)
{
    // The day alone, as text: below every stored text of that day, with or without a time.
    const auto dayText = [](rtl::TDateTime d) { return sqlDateText(std::floor(d)).left(10); };
    const QString first = dayText(from), afterFirst = dayText(from + 1);
    const QString last = dayText(to), afterLast = dayText(to + 1);
    return {first, afterLast, first, afterLast, afterFirst, first, afterLast, last, dayText(cutoff + 1), company};
}

QString liquidationQuery(SelectionDates dates)
{
    const auto date = [dates](const char *column) {
        return dates == SelectionDates::AsText ? QString("CAST(%1 AS text)").arg(QLatin1String(column))
                                               : QString::fromLatin1(column);
    };
    // The contract is joined from the left: an assignment whose contract is missing stays in the
    // selection and becomes an error of the run.
    return QString("SELECT NM_ENCAR.COD_EMPL, BI_EMPLE.NOM_EMPL, BI_EMPLE.APE_EMPL, NM_ENCAR.NRO_CONT,"
                   " NM_ENCAR.RMT_ENCA, %1, %2, NM_ENCAR.VAL_ENCA, NM_CONTR.NRO_CONT, %3, %4 FROM")
               .arg(date("NM_ENCAR.FEC_IENC"), date("NM_ENCAR.FEC_FENC"), date("NM_CONTR.FEC_INGR"),
                    date("NM_CONTR.FEC_RETI"))
           + QString(" NM_ENCAR INNER JOIN BI_EMPLE ON (NM_ENCAR.COD_EMPR = BI_EMPLE.COD_EMPR"
                   " AND NM_ENCAR.COD_EMPL = BI_EMPLE.COD_EMPL)"
                   " LEFT JOIN NM_CONTR ON (NM_CONTR.COD_EMPR = NM_ENCAR.COD_EMPR"
                   " AND NM_CONTR.COD_EMPL = NM_ENCAR.COD_EMPL AND NM_CONTR.NRO_CONT = NM_ENCAR.NRO_CONT)"
                   " WHERE")
           + SelectionFilter + SelectionOrder;
}

} // namespace server
