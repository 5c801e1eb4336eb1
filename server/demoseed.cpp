#include "server/demoseed.h"

#include "server/accounts.h"
#include "server/dbfailure.h"
#include "server/passwords.h"
#include "server/schema.h"
#include "server/settingsfile.h"
#include "server/sqlvalues.h"

#include "platform/rtl/exception.h"

#include <QBuffer>
#include <QImage>
#include <QSqlError>

#include <random>

namespace server {

namespace {

const QString Context = "No se pudieron crear los datos de demostración";
const QString Author = "DEMO";

const char *const FirstNames[] = {
    "JUAN CARLOS",    "MARÍA FERNANDA",  "JOSÉ LUIS",       "ANA MARÍA",        "LUIS ALBERTO",
    "CAROLINA",       "ANDRÉS FELIPE",   "DIANA MARCELA",   "JORGE ENRIQUE",    "PAOLA ANDREA",
    "CARLOS ARTURO",  "LUZ MARINA",      "FERNANDO",        "ÁNGELA",           "RICARDO",
    "SANDRA MILENA",  "JAVIER",          "NATALIA",         "ÓSCAR IVÁN",       "MÓNICA",
    "SEBASTIÁN",      "LAURA VALENTINA", "DIEGO ALEJANDRO", "MARTHA LUCÍA",     "HERNÁN",
    "GLORIA INÉS",    "CAMILO",          "ISABEL CRISTINA", "MAURICIO",         "JULIANA",
    "GUSTAVO ADOLFO", "BEATRIZ ELENA",   "NICOLÁS",         "CLAUDIA PATRICIA", "RAÚL",
    "ADRIANA",        "SERGIO",          "VERÓNICA",        "IGNACIO",          "ROCÍO DEL PILAR",
};
const char *const Surnames[] = {
    "GÓMEZ",  "RODRÍGUEZ", "MARTÍNEZ", "GARCÍA",   "LÓPEZ",  "HERNÁNDEZ", "GONZÁLEZ",  "PÉREZ",   "SÁNCHEZ", "RAMÍREZ",
    "TORRES", "DÍAZ",      "MORENO",   "JIMÉNEZ",  "VARGAS", "CASTRO",    "ROJAS",     "MUÑOZ",   "ORTIZ",   "ÁLVAREZ",
    "RUIZ",   "SUÁREZ",    "NÚÑEZ",    "CÁRDENAS", "OSPINA", "QUINTERO",  "BELTRÁN",   "ACEVEDO", "PATIÑO",  "MEJÍA",
    "ZAPATA", "CORREA",    "ARANGO",   "VALENCIA", "BOTERO", "SALAZAR",   "ECHEVERRI", "IBÁÑEZ",  "CASTAÑO", "FAJARDO",
};

struct Company {
    int code;
    const char *name;
    const char *nit;
    int selected; // demo size of the selection
};
const Company Companies[] = {
    {1, "QANTOR DEMOSTRACIÓN S.A.S.", "900123456-7", 180},
    {2, "COMERCIALIZADORA ANDINA LTDA.", "800987654-3", 70},
    {3, "SERVICIOS TÉCNICOS DEL VALLE S.A.", "890456123-1", 40},
};

struct Country {
    int code;
    const char *name;
    const char *abbreviation;
    int dialling;
    int currency;
};
// Code 0 stands for "no country" and is hidden by the lookups' filters.
const Country Countries[] = {
    {0, "SIN PAÍS", "NA", 0, 0},          {169, "COLOMBIA", "COL", 57, 1}, {245, "ESPAÑA", "ESP", 34, 2},
    {249, "ESTADOS UNIDOS", "USA", 1, 3}, {239, "ECUADOR", "ECU", 593, 3}, {589, "PERÚ", "PER", 51, 4},
    {493, "MÉXICO", "MEX", 52, 5},
};

struct Division {
    int country, department, municipality, locality;
    const char *name;
};
// A department row has municipality 0; a municipality row has locality 0. Department 8 exists in
// Colombia and in Spain, so lookups must always include the country.
const Division Divisions[] = {
    {169, 5, 0, 0, "ANTIOQUIA"},
    {169, 5, 1, 0, "MEDELLÍN"},
    {169, 5, 88, 0, "BELLO"},
    {169, 5, 266, 0, "ENVIGADO"},
    {169, 5, 1, 1, "POPULAR"},
    {169, 5, 1, 14, "EL POBLADO"},
    {169, 8, 0, 0, "ATLÁNTICO"},
    {169, 8, 1, 0, "BARRANQUILLA"},
    {169, 8, 758, 0, "SOLEDAD"},
    {169, 11, 0, 0, "BOGOTÁ D.C."},
    {169, 11, 1, 0, "BOGOTÁ D.C."},
    {169, 11, 1, 1, "USAQUÉN"},
    {169, 11, 1, 2, "CHAPINERO"},
    {169, 11, 1, 3, "SANTA FE"},
    {169, 11, 1, 11, "SUBA"},
    {169, 76, 0, 0, "VALLE DEL CAUCA"},
    {169, 76, 1, 0, "CALI"},
    {169, 76, 520, 0, "PALMIRA"},
    {169, 76, 111, 0, "GUADALAJARA DE BUGA"},
    {245, 8, 0, 0, "BARCELONA"},
    {245, 8, 19, 0, "BARCELONA"},
    {245, 28, 0, 0, "MADRID"},
    {245, 28, 79, 0, "MADRID"},
    {245, 28, 79, 1, "CENTRO"},
    {245, 41, 0, 0, "SEVILLA"},
    {245, 41, 91, 0, "SEVILLA"},
    {239, 17, 0, 0, "PICHINCHA"},
    {239, 17, 1, 0, "QUITO"},
};
// Where demo employees live (country, department, municipality), all present above.
const int Residences[][3] = {{169, 5, 1}, {169, 5, 88}, {169, 8, 1}, {169, 11, 1}, {169, 76, 1}, {169, 76, 520}};

double serial(const QDate &d)
{
    return static_cast<double>(daySerial(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())));
}

QString text(const QDate &d)
{
    return sqlDateText(serial(d));
}

// Prepared inserts reused for every row of one table.
class Insert {
public:
    Insert(QSqlDatabase &db, const QString &sql) : m_query(db)
    {
        if (!m_query.prepare(sql))
            raiseFailure(Context, m_query.lastError(), m_query.lastQuery());
    }
    void operator()(const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            m_query.bindValue(i, values[i]);
        if (!m_query.exec())
            raiseFailure(Context, m_query.lastError(), m_query.lastQuery());
    }

private:
    QSqlQuery m_query;
};

class Generator {
public:
    Generator(QSqlDatabase &db, const DemoOptions &options, DemoReport &report)
        : m_report(report), m_random(options.seed), m_stamp(sqlDateText(rtl::Now())),
          m_employee(db, "INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, COD_PAIS, COD_DPTO, COD_MPIO,"
                         " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'A')"),
          m_contract(db, "INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, FEC_INGR, FEC_RETI, SAL_BASI,"
                         " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'A')"),
          m_assignment(db, "INSERT INTO NM_ENCAR (COD_EMPR, COD_EMPL, NRO_CONT, RMT_ENCA, TIP_ENCA, FEC_INIC,"
                           " FEC_FINA, FEC_IENC, FEC_FENC, VAL_ENCA, ACT_USUA, ACT_HORA, ACT_ESTA)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'A')"),
          m_allowance(db, "INSERT INTO NM_VIATI (COD_EMPR, COD_EMPL, NRO_CONT, RMT_VIAT, FEC_VIAT, TXT_VIAT,"
                          " VAL_VIAT, FEC_PAGV, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'A')")
    {
    }

    void company(int company, int selected)
    {
        m_selectedInCompany = 0;
        m_brokenInCompany = 0;
        for (int i = 0; m_selectedInCompany < selected; ++i)
            employee(company, i, selected);
        if (company == DemoCompany) {
            m_report.selected = m_selectedInCompany;
            m_report.broken = m_brokenInCompany;
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <typename T, size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[pick(0, int(N) - 1)];
    }

    void employee(int company, int i, int selected)
    {
        const qint64 code = company * 10'000'000LL + 1'000'000LL + i * 17LL;
        const auto &home = Residences[pick(0, int(std::size(Residences)) - 1)];
        const QString surnames = QString::fromUtf8(pick(Surnames)) + ' ' + QString::fromUtf8(pick(Surnames));
        m_employee(
            {company, code, QString::fromUtf8(pick(FirstNames)), surnames, home[0], home[1], home[2], Author, m_stamp});
        ++m_report.employees;

        const QDate p0 = m_report.periodStart, p1 = m_report.periodEnd;
        const QString contract = QString("C%1-%2").arg(company).arg(i + 1, 6, 10, QChar('0'));
        int sequence = 0;

        // Every 29th selected assignment is broken, the four kinds in turn.
        const bool broken = m_selectedInCompany % 29 == 13;
        const int kind = m_brokenInCompany % 4;
        const bool missingContract = broken && kind == 0, noValue = broken && kind == 1, invertedDates = broken && kind == 2,
                   retired = broken && kind == 3;

        const QDate hired = p0.addDays(-pick(60, 2500));
        m_contract({company, code, contract, text(hired), retired ? QVariant(text(p0.addDays(-20))) : QVariant(),
                    double(pick(130, 900) * 10'000), Author, m_stamp});

        // The selected commissary assignment: began before this month, reaches into it or beyond.
        const QDate begin = p0.addDays(-pick(1, 330));
        const QDate end = pick(0, 3) == 0 ? p0.addDays(pick(0, int(p0.daysTo(p1)))) : p1.addDays(pick(0, 200));
        const QVariant value = noValue ? QVariant() : QVariant(double(pick(35, 240) * 5'000));
        const QString assignmentContract = missingContract ? QString("X%1-%2").arg(company).arg(i + 1) : contract;
        m_assignment({company, code, assignmentContract, ++sequence, "C", text(begin), text(end), text(begin),
                      text(invertedDates ? begin.addDays(-30) : end), value, Author, m_stamp});
        ++m_report.assignments;
        ++m_selectedInCompany;
        m_brokenInCompany += broken ? 1 : 0;

        // Assignments the selection must not find.
        if (i % 5 == 1) { // another kind of assignment in the same period
            m_assignment({company, code, contract, ++sequence, "E", text(begin), text(p1), text(begin), text(p1),
                          double(pick(35, 240) * 5'000), Author, m_stamp});
            ++m_report.assignments;
        }
        if (i % 7 == 2) { // a commissary assignment that ended before the period
            m_assignment({company, code, contract, ++sequence, "C", text(p0.addDays(-400)), text(p0.addDays(-40)),
                          text(p0.addDays(-400)), text(p0.addDays(-40)), 250'000.0, Author, m_stamp});
            ++m_report.assignments;
        }
        if (i % 11 == 3) { // one that begins inside this month, after the cut-off FEC_IPER
            m_assignment({company, code, contract, ++sequence, "C", text(p0.addDays(4)), text(p1.addDays(90)),
                          text(p0.addDays(4)), text(p1.addDays(90)), 300'000.0, Author, m_stamp});
            ++m_report.assignments;
        }

        // Travel allowances: overdue ones, one paid earlier, one not due yet.
        int allowance = 0;
        if (!missingContract && i % 3 == 0)
            for (int n = pick(1, 3); n > 0; --n)
                m_allowance({company, code, contract, ++allowance, text(p0.addDays(-pick(5, 90))), destination(),
                             double(pick(80, 600) * 1'000), QVariant(), Author, m_stamp});
        if (i % 6 == 0)
            m_allowance({company, code, contract, ++allowance, text(p0.addDays(-70)), destination(), 150'000.0,
                         text(p0.addDays(-1)), Author, m_stamp});
        if (i % 9 == 0)
            m_allowance({company, code, contract, ++allowance, text(p1.addDays(10)), destination(), 95'000.0, QVariant(),
                         Author, m_stamp});

        // Every tenth employee holds a second contract with its own commissary assignment.
        if (i % 10 == 9 && m_selectedInCompany < selected) {
            const QString second = contract + "-2";
            m_contract({company, code, second, text(hired.addDays(30)), QVariant(), double(pick(130, 400) * 10'000), Author,
                        m_stamp});
            m_assignment({company, code, second, 1, "C", text(begin), text(p1), text(begin), text(p1),
                          double(pick(35, 240) * 5'000), Author, m_stamp});
            ++m_report.assignments;
            ++m_selectedInCompany;
        }
    }

    QString destination()
    {
        static const char *const places[] = {"Visita a cliente en Cali", "Auditoría en Medellín", "Capacitación en Bogotá",
                                             "Inventario en Barranquilla", "Feria comercial en Quito"};
        return QString::fromUtf8(pick(places));
    }

    DemoReport &m_report;
    std::mt19937 m_random;
    QString m_stamp;
    Insert m_employee, m_contract, m_assignment, m_allowance;
    int m_selectedInCompany = 0;
    int m_brokenInCompany = 0;
};

bool hasCompanies(QSqlDatabase &db)
{
    QSqlQuery query = execute(db, "SELECT COUNT(*) FROM GN_EMPRE", {}, Context);
    return query.next() && query.value(0).toInt() > 0;
}

} // namespace

QByteArray demoLogo(int company)
{
    static const QRgb colours[] = {qRgb(0, 84, 147), qRgb(178, 34, 52), qRgb(0, 122, 61), qRgb(90, 60, 140)};
    const QRgb colour = colours[(company - 1 + 4) % 4];
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int dx = x - 50, dy = y - 50;
            const bool disc = dx * dx + dy * dy <= 38 * 38 && dx * dx + dy * dy >= 24 * 24;
            const bool bar = x >= 98 && x <= 150 && ((y >= 22 && y <= 34) || (y >= 44 && y <= 56) || (y >= 66 && y <= 78));
            if (disc || bar)
                image.setPixel(x, y, colour);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

DemoReport seedDemoData(QSqlDatabase &db, Dialect dialect, const DemoOptions &options)
{
    if (options.selectedAssignments < 0 || options.selectedAssignments > MaxDemoAssignments)
        throw rtl::EDatabaseError(
            Context + QString::fromUtf8(": la selección de demostración va de 1 a %1 encargos.").arg(MaxDemoAssignments));
    createSchema(db, dialect);
    DemoReport report;
    const QDate month = options.month.isValid() ? options.month : QDate::currentDate();
    report.periodStart = QDate(month.year(), month.month(), 1);
    report.periodEnd = report.periodStart.addMonths(1).addDays(-1);
    report.lastOfPreviousMonth = serial(report.periodStart) - 1 + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay;

    Transaction transaction(db, Context);
    if (hasCompanies(db))
        return report;
    report.created = true;

    Accounts accounts(db);
    for (const Company &c : Companies) {
        accounts.addCompany(c.code, QString::fromUtf8(c.name), QString::fromUtf8(c.nit), demoLogo(c.code), Author);
        ++report.companies;
    }
    accounts.addProgram(DemoProgram, QString::fromUtf8("Actualización Comisariato y tiquetera viaticos atrazados"), Author);
    accounts.addProgram("QNmLiqui", QString::fromUtf8("Liquidación de nómina"), Author);

    {
        Insert country(db, "INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua,"
                           " act_hora, act_esta) VALUES (?, ?, ?, ?, ?, ?, ?, 'A')");
        const QString stamp = sqlDateText(rtl::Now());
        for (const Country &c : Countries)
            country({c.code, QString::fromUtf8(c.name), c.abbreviation, c.dialling, c.currency, Author, stamp});
        Insert division(db, "INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio, act_usua,"
                            " act_hora, act_esta) VALUES (?, ?, ?, ?, ?, ?, ?, 'A')");
        for (const Division &d : Divisions)
            division({d.country, d.department, d.municipality, d.locality, QString::fromUtf8(d.name), Author, stamp});
    }

    Generator generator(db, options, report);
    for (const Company &c : Companies)
        generator.company(c.code, c.code == DemoCompany && options.selectedAssignments > 0 ? options.selectedAssignments
                                                                                           : c.selected);
    transaction.commit();
    if (dialect == Dialect::Postgres) {
        // Statistics of the tables just filled, so that the first run is planned on what they hold
        // rather than on empty tables (autovacuum would get there only later).
        QSqlQuery analyze(db);
        if (!analyze.exec("ANALYZE"))
            raiseFailure(Context, analyze.lastError(), "ANALYZE");
    }
    return report;
}

bool ensureDemoUser(QSqlDatabase &db, const QString &settingsPath)
{
    Accounts accounts(db);
    const DemoLogin current = readDemoLogin(settingsPath);
    if (current.isValid() && current.user.compare(DemoUser, Qt::CaseInsensitive) == 0
        && accounts.checkPassword(DemoUser, current.password))
        return false;

    DemoLogin login;
    login.user = DemoUser;
    login.password = passwords::generate();
    login.company = DemoCompany;
    login.program = DemoProgram;
    // The file first: should the database step fail, the next start generates again.
    writeDemoLogin(settingsPath, login);
    Transaction transaction(db, Context);
    if (accounts.userExists(DemoUser)) {
        accounts.setPassword(DemoUser, login.password, Author);
    } else {
        accounts.addUser(DemoUser, QString::fromUtf8("USUARIO DE DEMOSTRACIÓN"), "U", login.password, Author);
        for (int company : {1, 2})
            accounts.grant(DemoUser, company, DemoProgram, Author);
        accounts.grant(DemoUser, 1, "QNmLiqui", Author);
    }
    transaction.commit();
    return true;
}

} // namespace server
