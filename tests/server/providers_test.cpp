// The providers: each answers a data packet of its own statement's rows, and refuses command texts
// and parameters it does not know.

#include "testdb.h"

#include "server/knownstatements.h"
#include "server/sqlvalues.h"

#include "platform/db/datapacket.h"

#include <QSqlQuery>

#include <algorithm>
#include <tuple>

using namespace servertest;
using db::TFieldType;

namespace {

remote::ParamValue param(const char *name, TFieldType type, const rtl::Variant &value)
{
    return remote::ParamValue{QLatin1String(name), int(type), value};
}

// Midnight of the day as a serial number; tests add fractions for a time, such as 10.0 / 24 for
// ten in the morning.
rtl::TDateTime day(int y, int m, int d)
{
    return double(server::daySerial(y, m, d));
}

// The selection's parameters for May 2024, as the form computes them.
QVector<remote::ParamValue> mayParams()
{
    // Tests replace these values by position (0 the start, 1 the end, 2 the cut-off), so the order
    // must stay. The cut-off is the last millisecond of 30 April.
    return {param("FEC_PAGD", TFieldType::ftDateTime, rtl::Variant::date(day(2024, 5, 1))),
            param("FEC_PAGH", TFieldType::ftDateTime, rtl::Variant::date(day(2024, 5, 31))),
            param("FEC_IPER", TFieldType::ftDateTime,
                  rtl::Variant::date(day(2024, 4, 30) + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay))};
}

// What a column of a packet must look like; size is 0 for the types that carry no length.
struct FieldRow {
    const char *name;
    TFieldType type;
    int size;
    bool required;
};

// Compares the columns by position, so their order counts as well. The assertion on the number of
// columns keeps the loop from reading past the end, but it leaves only this function: the calling
// test goes on.
void expectFields(const db::PacketData &packet, std::initializer_list<FieldRow> expected)
{
    ASSERT_EQ(packet.fields.size(), qsizetype(expected.size()));
    int i = 0;
    for (const FieldRow &f : expected) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(packet.fields[i].name, QLatin1String(f.name));
        EXPECT_EQ(packet.fields[i].type, f.type);
        EXPECT_EQ(packet.fields[i].size, f.size);
        EXPECT_EQ(packet.fields[i].required, f.required);
        ++i;
    }
}

// Calls the service object directly, with no server process or connection in between, and decodes
// the answer with the same readDataPacket() that the process test uses. An error of the provider
// reaches the test as an exception.
class ProvidersTest : public ServiceTest {
protected:
    db::PacketData fetch(const QString &provider, const QString &text, const QVector<remote::ParamValue> &params)
    {
        return db::readDataPacket(service->fetch(session, provider, text, params));
    }
};

} // namespace

TEST_P(ProvidersTest, SelectionIsTheTypeCAssignmentsOverlappingThePeriodInEmployeeOrder)
{
    loginDemo(1);
    const db::PacketData packet = fetch("DtsPNmActva", server::selectionCommandText(), mayParams());
    // The checks below read the rows by these positions: 0 the employee, 2 the surname column, 3
    // the contract and 4 the assignment date.
    expectFields(packet, {{"COD_EMPL", TFieldType::ftFloat, 0, true},
                          {"NOM_EMPL", TFieldType::ftString, 25, false},
                          {"APE_EMPL", TFieldType::ftString, 25, false},
                          {"NRO_CONT", TFieldType::ftString, 12, true},
                          {"FEC_IENC", TFieldType::ftDateTime, 0, true},
                          {"FEC_FENC", TFieldType::ftDateTime, 0, true}});

    // The same rule computed here from every assignment of the company.
    using Key = std::tuple<qint64, QString, int>;
    std::vector<Key> expected;
    QSqlDatabase d = db();
    // Only the company is filtered in SQL. Type, period and cut-off are decided in the loop, so a
    // mistake in the provider's statement is not repeated here.
    QSqlQuery all = server::execute(d,
                                    "SELECT COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC, FEC_FINA, FEC_IENC"
                                    " FROM NM_ENCAR WHERE COD_EMPR = 1",
                                    {}, "prueba");
    const rtl::TDateTime from = day(2024, 5, 1), to = day(2024, 5, 31), cutoff = mayParams()[2].value.toDate();
    while (all.next()) {
        rtl::TDateTime start, end, assigned;
        // Goes through readSqlDate() because the two databases need not answer dates in the same
        // form. An unreadable date stops the test instead of dropping the row unnoticed.
        ASSERT_TRUE(server::readSqlDate(all.value(4), start) && server::readSqlDate(all.value(5), end)
                    && server::readSqlDate(all.value(6), assigned));
        const auto in = [](double v, double a, double b) { return v >= a && v <= b; };
        // Two periods overlap when an end of either lies within the other. An assignment from 1
        // January to 31 December has neither end in May, and is found only because 1 May and 31
        // May lie within it.
        if (all.value(3).toString() == "C"
            && (in(start, from, to) || in(end, from, to) || in(from, start, end) || in(to, start, end))
            && assigned <= cutoff)
            expected.emplace_back(all.value(0).toLongLong(), all.value(1).toString(), all.value(2).toInt());
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(packet.rows.size(), qsizetype(expected.size()));
    // The seeding's own count is a second source for the number, in case the rule above and the
    // provider's statement were wrong in the same way.
    EXPECT_EQ(int(expected.size()), demoReport().selected);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(packet.rows[i][0].toDouble(), double(std::get<0>(expected[i])));
        EXPECT_EQ(packet.rows[i][3].toString(), std::get<1>(expected[i]));
        EXPECT_EQ(packet.rows[i][4].type(), rtl::varDate);
    }
    // Names come through with their accents.
    EXPECT_TRUE(std::any_of(packet.rows.begin(), packet.rows.end(),
                            [](const auto &row) { return row[2].toString().contains(QChar(u'Í')); }));
}

TEST_P(ProvidersTest, SelectionBoundariesOfThePeriodAndTheCutOff)
{
    loginDemo(1);
    // Employee 99 is added for this test, so that its assignments can be picked out from among the
    // demo rows in the answer.
    sql("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA)"
        " VALUES (1, 99, 'PRUEBA', 'LÍMITES', 'T', '2024-05-01T00:00:00.000', 'A')");
    // The contract number doubles as the name of the case and must fit the 12 characters of
    // NRO_CONT. START-TO-10H begins ten hours after the midnight in FEC_PAGH and is still
    // selected, so a start counts by its day; ENDS-BEF-23H shows that 30 April at 23:00 is not
    // rounded up into May. The cut-off does look at the time: CUTOFF-LAST equals it and is
    // selected, while LATE-1MS, at one millisecond past midnight of 1 May, is not. The type is
    // compared with case, so "c" is refused.
    const struct {
        const char *contract;
        const char *type;
        rtl::TDateTime start, end, assigned;
        bool selected;
    } rows[] = {
        {"ENDS-ON-FROM", "C", day(2024, 3, 1), day(2024, 5, 1), day(2024, 3, 1), true},
        {"STARTS-ON-TO", "C", day(2024, 5, 31), day(2024, 7, 1), day(2024, 4, 30), true},
        {"START-TO-10H", "C", day(2024, 5, 31) + 10.0 / 24, day(2024, 7, 1), day(2024, 4, 30), true},
        {"END-FROM-10H", "C", day(2024, 3, 1), day(2024, 5, 1) + 10.0 / 24, day(2024, 3, 1), true},
        {"CUTOFF-NOON", "C", day(2024, 1, 1), day(2024, 12, 31), day(2024, 4, 30) + 0.5, true},
        {"ENDS-BEF-23H", "C", day(2024, 4, 1), day(2024, 4, 30) + 23.0 / 24, day(2024, 4, 1), false},
        {"LATE-1MS", "C", day(2024, 1, 1), day(2024, 12, 31), day(2024, 5, 1) + 1.0 / rtl::MSecsPerDay, false},
        {"CUTOFF-LAST", "C", day(2024, 1, 1), day(2024, 12, 31), mayParams()[2].value.toDate(), true},
        {"ENDS-BEFORE", "C", day(2024, 4, 1), day(2024, 4, 30), day(2024, 4, 1), false},
        {"STARTS-AFTER", "C", day(2024, 6, 1), day(2024, 6, 30), day(2024, 4, 1), false},
        {"LATE-ASSIGN", "C", day(2024, 1, 1), day(2024, 12, 31), day(2024, 5, 1), false},
        {"LOWER-TYPE", "c", day(2024, 1, 1), day(2024, 12, 31), day(2024, 1, 1), false},
        {"OTHER-TYPE", "E", day(2024, 1, 1), day(2024, 12, 31), day(2024, 1, 1), false},
    };
    // Gives each inserted assignment a different number. The insert names no columns, so its
    // values must follow the column order of the table.
    int sequence = 0;
    for (const auto &r : rows)
        sql("INSERT INTO NM_ENCAR VALUES (1, 99, ?, ?, ?, ?, ?, ?, ?, 1000.0, 'T', '2024-05-01T00:00:00.000', 'A')",
            {r.contract, ++sequence, r.type, server::sqlDateText(r.start), server::sqlDateText(r.end),
             server::sqlDateText(r.assigned), server::sqlDateText(r.end)});
    // An empty command text makes the provider use its own selection statement.
    const db::PacketData packet = fetch("DtsPNmActva", "", mayParams());
    QStringList found;
    for (const auto &row : packet.rows)
        if (row[0].toDouble() == 99)
            found << row[3].toString();
    QStringList wanted;
    for (const auto &r : rows)
        if (r.selected)
            wanted << r.contract;
    // Both lists are sorted because only membership matters here; the order of the rows is checked
    // by the test before.
    found.sort();
    wanted.sort();
    EXPECT_EQ(found, wanted);
}

TEST_P(ProvidersTest, SelectionIsThatOfTheSessionsCompany)
{
    loginDemo(2);
    const db::PacketData packet = fetch("DtsPNmActva", server::selectionCommandText(), mayParams());
    // Without this the loop would pass on an empty answer.
    ASSERT_FALSE(packet.rows.isEmpty());
    for (const auto &row : packet.rows) {
        // The demo employees of company 2 have codes from 21,000,000 up to 22,000,000, so a row of
        // company 1, such as employee 11000017, would fall outside. The company is not among the
        // parameters: it can only come from the session.
        EXPECT_GE(row[0].toDouble(), 21'000'000);
        EXPECT_LT(row[0].toDouble(), 22'000'000);
    }
}

TEST_P(ProvidersTest, SelectionRefusesOtherTextsAndBadParameters)
{
    loginDemo(1);
    QString withoutType = server::selectionCommandText();
    // The text has to match exactly, with its two leading spaces and its line break. If the
    // statement is reworded, replace() changes nothing and the case then sends the accepted text,
    // so this line must be kept in step.
    withoutType.replace("  AND NM_ENCAR.TIP_ENCA = 'C'\r\n", "");
    const QString refused = "El proveedor DtsPNmActva no acepta la sentencia recibida: solo atiende la selección de "
                            "encargos del proceso.";
    QVector<remote::ParamValue> noCutoff = mayParams();
    noCutoff.removeLast();
    QVector<remote::ParamValue> nullFrom = mayParams();
    nullFrom[0].value = rtl::Variant::Null();
    QVector<remote::ParamValue> textTo = mayParams();
    textTo[1].value = rtl::Variant("fin de mes");
    // The cut-off of a payment on 01/01/0001: 23:59:59.999 of 31 December of the year 0.
    QVector<remote::ParamValue> yearZero = mayParams();
    // Day -693593 is 01/01/0001, so -693594 is the day before. In a negative TDateTime the
    // fraction still counts forward from midnight, which is why the time of day is subtracted and
    // not added.
    yearZero[2].value = rtl::Variant::date(-693594.0 - 0.99999);
    QVector<remote::ParamValue> farFuture = mayParams();
    // 2958465 is 31/12/9999, so this is noon of the following day, just past the range.
    farFuture[1].value = rtl::Variant::date(2958466.5);
    QVector<remote::ParamValue> extra = mayParams();
    // The value is well formed, but a client may not name a company to this provider: the
    // parameter has to be refused, not ignored.
    extra << param("COD_EMPR", TFieldType::ftSmallint, rtl::Variant(int16_t(3)));
    // Each case departs from a valid request in one thing only, so the expected message can have
    // no other cause. A missing parameter and a null one are reported in the same words.
    const struct {
        const char *name;
        QString text;
        QVector<remote::ParamValue> params;
        QString error;
    } cases[] = {
        {"a condition left out", withoutType, mayParams(), refused},
        {"another query", "SELECT * FROM GN_USUAR", mayParams(), refused},
        {"the cut-off missing", server::selectionCommandText(), noCutoff,
         "El proveedor DtsPNmActva necesita un valor para el parámetro FEC_IPER."},
        {"a null start", server::selectionCommandText(), nullFrom,
         "El proveedor DtsPNmActva necesita un valor para el parámetro FEC_PAGD."},
        {"a text that is no date", server::selectionCommandText(), textTo,
         "El parámetro FEC_PAGH del proveedor DtsPNmActva no es una fecha válida."},
        {"a payment date in January of the year 1", server::selectionCommandText(), yearZero,
         "La fecha de pago es demasiado antigua: el corte de los encargos (parámetro FEC_IPER del proveedor DtsPNmActva, "
         "el último día del mes anterior al de la fecha de pago) cae antes del 01/01/0001. Use una fecha de pago desde el "
         "01/02/0001."},
        {"an end after the year 9999", server::selectionCommandText(), farFuture,
         "El parámetro FEC_PAGH del proveedor DtsPNmActva debe ser una fecha entre el 01/01/0001 y el 31/12/9999."},
        {"a parameter it does not know", server::selectionCommandText(), extra,
         "El proveedor DtsPNmActva no conoce el parámetro COD_EMPR."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { service->fetch(session, "DtsPNmActva", c.text, c.params); }), c.error);
    }
}

TEST_P(ProvidersTest, ProcessRecordAndProgressReadTheRunsRecord)
{
    loginDemo(1);
    sql("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, NRO_REGI, TOT_REGI, COD_EMPL, NOM_EMPL,"
        " IND_ESTA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, 555, 'DEMO', 'QNmActva', 42, 180, 11000017,"
        " 'PÉREZ GÓMEZ JUAN CARLOS', 'P', 'DEMO', '2024-05-31T10:00:00.000', 'A')");
    const QVector<remote::ParamValue> params{param("PSM_COD_EMPR", TFieldType::ftSmallint, rtl::Variant(int16_t(1))),
                                             param("PIN_RMT_IPRO", TFieldType::ftInteger, rtl::Variant(int32_t(555))),
                                             param("PST_COD_PROG", TFieldType::ftString, rtl::Variant::Null()),
                                             param("PST_COD_USUA", TFieldType::ftString, rtl::Variant::Null())};
    const db::PacketData packet = fetch("DtsPGnRgpro", "", params);
    ASSERT_EQ(packet.rows.size(), 1);
    const auto field = [&](const char *name) {
        for (int i = 0; i < packet.fields.size(); ++i)
            if (packet.fields[i].name == QLatin1String(name))
                return packet.rows[0][i];
        return rtl::Variant();
    };
    EXPECT_EQ(field("NRO_REGI").toInt(), 42);
    EXPECT_EQ(field("COD_EMPL").toDouble(), 11000017.0);
    EXPECT_EQ(field("NOM_EMPL").toString(), QString::fromUtf8("PÉREZ GÓMEZ JUAN CARLOS"));

    QVector<rtl::Variant> args{rtl::Variant::arrayOf({int32_t(1), int32_t(555)}), rtl::Variant::array({}),
                               rtl::Variant(QString())};
    service->call(session, "Progreso", args);
    ASSERT_EQ(args[1].arrayCount(), 7);
    EXPECT_EQ(args[1][2].type(), rtl::varInteger);
    EXPECT_EQ(args[1][2].toInt(), 42);
    EXPECT_EQ(args[1][5].toInt(), 180);
    // No run holds the record's key: it is reported, and left, as interrupted.
    EXPECT_EQ(args[1][6].toString(), "I");

    // No record yet: nothing processed.
    QVector<remote::ParamValue> other = params;
    other[1].value = rtl::Variant(int32_t(556));
    EXPECT_EQ(fetch("DtsPGnRgpro", "", other).rows.size(), 0);
    args = {rtl::Variant::arrayOf({int32_t(1), int32_t(556)}), rtl::Variant::array({}), rtl::Variant(QString())};
    service->call(session, "Progreso", args);
    EXPECT_EQ(args[1][2].toInt(), 0);

    QVector<remote::ParamValue> company3 = params;
    company3[0].value = rtl::Variant(int16_t(3));
    EXPECT_EQ(errorOf([&] { service->fetch(session, "DtsPGnRgpro", "", company3); }),
              "El usuario DEMO no tiene derecho al programa QNmActva en la empresa 3.");
    EXPECT_EQ(errorOf([&] { service->fetch(session, "DtsPGnRgpro", "SELECT * FROM GN_RGPRO", params); }),
              "El proveedor DtsPGnRgpro no acepta sentencias del cliente.");
}

TEST_P(ProvidersTest, ErrorLogRowsOfTheRunForTheCallersUser)
{
    loginDemo(1);
    const QString memo = QString::fromUtf8("<b>11000017</b>  Falta el contrato\r\n<b>11000034</b>  Sin valor del encargo");
    const struct {
        int log;
        const char *user;
        int thread;
        QString text;
    } rows[] = {{777, "DEMO", 2, "segundo hilo"},
                {777, "DEMO", 1, memo},
                {777, "ANA", 1, "otro usuario"},
                {778, "DEMO", 1, "otro log"}};
    for (const auto &r : rows)
        sql("INSERT INTO GN_DLOGE VALUES ('DEMO', '2024-05-31T10:00:00.000', 'A', 1, ?, ?, 'QNmActva',"
            " '2024-05-31T00:00:00.000', 0, ?, ?)",
            {r.log, r.user, r.thread, r.text});
    const QVector<remote::ParamValue> params{param("PSM_COD_EMPR", TFieldType::ftSmallint, rtl::Variant(int16_t(1))),
                                             param("PIN_RMT_LOGP", TFieldType::ftInteger, rtl::Variant(int32_t(777))),
                                             param("PST_COD_PROG", TFieldType::ftString, rtl::Variant::Null())};
    const db::PacketData packet = fetch("DtsPGnDloge", "", params);
    expectFields(packet, {{"COD_EMPR", TFieldType::ftSmallint, 0, true},
                          {"RMT_LOGP", TFieldType::ftInteger, 0, true},
                          {"COD_USUA", TFieldType::ftFixedChar, 8, true},
                          {"COD_PROG", TFieldType::ftFixedChar, 8, true},
                          {"FEC_PROC", TFieldType::ftDateTime, 0, true},
                          {"RMT_ERRO", TFieldType::ftInteger, 0, true},
                          {"TXT_ERRO", TFieldType::ftMemo, 0, false}});
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(packet.rows[0][6].toString(), memo);
    EXPECT_EQ(packet.rows[1][6].toString(), "segundo hilo");
    EXPECT_EQ(packet.rows[0][4].toDate(), day(2024, 5, 31));
}

TEST_P(ProvidersTest, LookupsServeTheFourKnownTextsOnly)
{
    loginDemo(1);
    const struct {
        const char *name;
        QString text;
        QString count;
        QStringList fields;
    } cases[] = {
        {"countries",
         server::countriesText(),
         "SELECT COUNT(*) FROM gn_paise",
         {"cod_pais", "nom_pais", "abr_pais", "ind_pais", "cod_mone", "act_usua", "act_hora", "act_esta"}},
        {"departments",
         server::departmentsText(),
         "SELECT COUNT(*) FROM gn_divip WHERE cod_mpio = 0",
         {"cod_pais", "cod_dpto", "nom_mpio"}},
        {"municipalities",
         server::municipalitiesText(),
         "SELECT COUNT(*) FROM gn_divip WHERE cod_mpio > 0 AND cod_loca = 0",
         {"cod_pais", "cod_dpto", "cod_mpio", "nom_mpio"}},
        {"localities",
         server::localitiesText(),
         "SELECT COUNT(*) FROM gn_divip WHERE cod_loca > 0",
         {"cod_pais", "cod_dpto", "cod_mpio", "cod_loca", "nom_mpio"}},
        {"departments written another way",
         "select cod_pais,cod_dpto,nom_mpio\r\nfrom gn_divip where cod_mpio = 0",
         "SELECT COUNT(*) FROM gn_divip WHERE cod_mpio = 0",
         {"cod_pais", "cod_dpto", "nom_mpio"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const db::PacketData packet = fetch("DtsPTemporal", c.text, {});
        QStringList names;
        for (const auto &f : packet.fields)
            names << f.name;
        EXPECT_EQ(names, c.fields);
        EXPECT_EQ(packet.rows.size(), count(c.count));
        EXPECT_GT(packet.rows.size(), 0);
    }
    const QString refused = "El proveedor DtsPTemporal no acepta la sentencia recibida: solo atiende las consultas de "
                            "países y división política.";
    EXPECT_EQ(errorOf([&] { service->fetch(session, "DtsPTemporal", "select * from GN_USUAR", {}); }), refused);
    EXPECT_EQ(errorOf([&] { service->fetch(session, "DtsPTemporal", "", {}); }), refused);
}

TEST_P(ProvidersTest, CompaniesAreThoseTheUserMayRunTheProgramFor)
{
    // The expected companies are in the order of the answer. The second user logs in to company 2,
    // the only one in her list.
    const struct {
        const char *name;
        QString user;
        QString password;
        int company;
        QList<int> companies;
    } cases[] = {{"demo user", "DEMO", demoPassword(), 1, {1, 2}}, {"user of one company", AnaUser, AnaPassword, 2, {2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(login(c.user, c.password, c.company).toInt(), 0);
        const db::PacketData packet = fetch("DtsPGnEmpre", "", {});
        expectFields(packet, {{"COD_EMPR", TFieldType::ftSmallint, 0, true},
                              {"NOM_EMPR", TFieldType::ftString, 60, true},
                              {"NIT_EMPR", TFieldType::ftString, 20, true},
                              {"BMP_REPO", TFieldType::ftGraphic, 0, false}});
        QList<int> codes;
        for (const auto &row : packet.rows)
            codes << row[0].toInt();
        EXPECT_EQ(codes, c.companies);
        ASSERT_FALSE(packet.rows.isEmpty());
        // The logo is the company's PNG, one byte per text unit.
        const QByteArray logo = packet.rows[0][3].toString().toLatin1();
        // The eight bytes that begin every PNG file. The hexadecimal escape ends before the P,
        // which is not a hexadecimal digit.
        EXPECT_TRUE(logo.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(logo, server::demoLogo(c.companies[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ProvidersTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);
