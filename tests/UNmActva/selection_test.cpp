// The form against the real application server (qnmactva-server on 127.0.0.1, a fresh seeded
// SQLite file): the creation handler, the company change, and the selection the query button
// lists, checked row by row against the assignments read straight from the database file.

#include "tests/e2e/serverprocess.h"
#include "formfixture.h"

#include "host/datasource.h"
#include "host/qsdbqbe.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "host/session.h"
#include "platform/db/datasettablemodel.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatters.h"

#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {

// Checks the form by getting the same selection twice and comparing the results: once through the
// form's client dataset, once with a separate read-only SQL connection to the database file. Both
// paths reduce their rows to this struct, so vector equality compares content, order and length at
// once. The fixture fills the session globals, creates the two data modules and then the form, and
// frees them in the opposite order after each test. A test sets the three dates and clicks the
// button through query(), and only then asks for the expected rows, because their period is read
// back from the parameters bound to the dataset.
struct Assignment {
    double codEmpl;
    QString nomEmpl, apeEmpl, nroCont;
    QDateTime fecIenc, fecFenc;
    friend bool operator==(const Assignment &, const Assignment &) = default;
};

// Found by googletest through argument-dependent lookup when a comparison fails. The employee code
// is printed as an integer because a double with the default precision would turn 1032456789 into
// 1.03246e+09. Milliseconds are kept so that two stamps which differ only there do not print
// alike.
std::ostream &operator<<(std::ostream &out, const Assignment &a)
{
    return out << qint64(a.codEmpl) << ' ' << a.nomEmpl.toStdString() << ' ' << a.apeEmpl.toStdString() << ' '
               << a.nroCont.toStdString() << ' ' << a.fecIenc.toString(Qt::ISODateWithMs).toStdString() << ' '
               << a.fecFenc.toString(Qt::ISODateWithMs).toStdString();
}

// Goes through the decoded parts, which gives a local-time QDateTime. The ISO text read from the
// database carries the same local meaning when it has no offset, so the two sources compare equal
// for the same date and time.
QDateTime fromDateTime(rtl::TDateTime value)
{
    uint16_t y, m, d, h, n, s, z;
    rtl::DecodeDate(value, y, m, d);
    rtl::DecodeTime(value, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z));
}

// The selection computed from the database file on its own terms: every assignment of the company
// read as it is stored, filtered here by the rule the user is promised (type 'C', the assignment's
// span meets the period, begun by the cut-off), in employee, contract and assignment order.
QVector<Assignment> expectedSelection(const QString &databasePath, int company, rtl::TDateTime desde, rtl::TDateTime hasta,
                                      rtl::TDateTime corte)
{
    QVector<Assignment> result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"oracle"_s);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        q.prepare(u"SELECT e.COD_EMPL, b.NOM_EMPL, b.APE_EMPL, e.NRO_CONT, e.FEC_IENC, e.FEC_FENC, e.TIP_ENCA, "
                  "e.FEC_INIC, e.FEC_FINA FROM NM_ENCAR e JOIN BI_EMPLE b "
                  "ON b.COD_EMPR = e.COD_EMPR AND b.COD_EMPL = e.COD_EMPL WHERE e.COD_EMPR = ? "
                  "ORDER BY e.COD_EMPL, e.NRO_CONT, e.RMT_ENCA"_s);
        q.addBindValue(company);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        const QDateTime from = fromDateTime(desde), to = fromDateTime(hasta), cutoff = fromDateTime(corte);
        auto between = [](const QDateTime &x, const QDateTime &a, const QDateTime &b) { return a <= x && x <= b; };
        while (q.next()) {
            const auto stamp = [&](int i) { return QDateTime::fromString(q.value(i).toString(), Qt::ISODateWithMs); };
            const QDateTime inic = stamp(7), fina = stamp(8), ienc = stamp(4);
            const bool overlaps = between(inic, from, to) || between(fina, from, to) || between(from, inic, fina)
                                  || between(to, inic, fina);
            if (q.value(6).toString() == u"C" && overlaps && ienc <= cutoff)
                result.append({q.value(0).toDouble(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                               ienc, stamp(5)});
        }
    }
    QSqlDatabase::removeDatabase(u"oracle"_s);
    return result;
}

// Walks the dataset's own cursor and leaves it at the end, so a caller that needs a current record
// must move to one afterwards. An empty dataset gives an empty vector.
QVector<Assignment> listed(db::TDataSet &qry)
{
    QVector<Assignment> rows;
    for (qry.First(); !qry.Eof(); qry.Next())
        rows.append({qry.FieldByName(u"COD_EMPL"_s)->AsFloat(), qry.FieldByName(u"NOM_EMPL"_s)->AsString(),
                     qry.FieldByName(u"APE_EMPL"_s)->AsString(), qry.FieldByName(u"NRO_CONT"_s)->AsString(),
                     fromDateTime(qry.FieldByName(u"FEC_IENC"_s)->AsDateTime()),
                     fromDateTime(qry.FieldByName(u"FEC_FENC"_s)->AsDateTime())});
    return rows;
}

class Selection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcess &server = ServerProcess::shared();
        // A fatal failure here skips the test body, but TearDown still runs, with the form and
        // module pointers null.
        ASSERT_TRUE(server.ready()) << server.error().toStdString();
        databasePath = server.databasePath();

        // The session as the module's load leaves it.
        resetSessionGlobals();
        gHandleTareas = 0;
        gStProtocolo = u"DCOM"_s;
        gStAliasCnx = u"QANTOR"_s;
        gStParSrv = u"127.0.0.1"_s;
        gStParUsu = server.user();
        gStParPas = server.password();
        gStParEmp = QString::number(server.company());
        gStServerGUID = u"{61C78352-B54E-4765-9554-FD05FF88E4AC}"_s;
        gStServerName = u"QNmActva.QNmActvaDmr"_s;
        gStServerGUIDNet = u"{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}"_s;
        gStServerNameNet = u"QNmActvaBD.QNmActva"_s;
        gStPublicKeyToken = u"3b9d0e71a5c2f486"_s;
        // The data modules come before the form, whose creation binds to the query of one and
        // fills the log context of the other.
        Application->CreateForm(DtmNmActva);
        Application->CreateForm(DtmGnLibre);
        Application->CreateForm(FrmNmActva);
        form = FrmNmActva;
    }
    void TearDown() override
    {
        // The form goes first because it refers to the dataset in the module freed last. The null
        // check covers a SetUp that stopped before creating them.
        for (const void *object : {static_cast<const void *>(FrmNmActva), static_cast<const void *>(DtmGnLibre),
                                   static_cast<const void *>(DtmNmActva)})
            if (object)
                Application->FreeComponent(object);
        FrmNmActva = nullptr;
        DtmGnLibre = nullptr;
        DtmNmActva = nullptr;
        resetSessionGlobals();
    }

    void query(const QString &inicial, const QString &fin, const QString &pago)
    {
        form->EdtFecInic->setText(inicial);
        form->EdtFecFina->setText(fin);
        form->EdtFecPago->setText(pago);
        form->QSDBQbe1->click();
    }
    // Takes the dates from the dataset's parameters, so it is meaningful only after query(). The
    // fixed row counts in the tests check the selection independently of those parameters.
    QVector<Assignment> expectedFor(int company) const
    {
        const db::TParams &p = DtmNmActva->QryNmActva.Params();
        return expectedSelection(databasePath, company, p.ParamByName(u"FEC_PAGD"_s)->AsDateTime(),
                                 p.ParamByName(u"FEC_PAGH"_s)->AsDateTime(), p.ParamByName(u"FEC_IPER"_s)->AsDateTime());
    }

    QString databasePath;
    TFrmNmActva *form = nullptr;
    // Built with the fixture, before SetUp runs, so messages raised while the form is being
    // created are recorded too.
    MessageBoxCapture boxes;
};

TEST_F(Selection, CreationBindsTheSelectionProposesTheMonthAndLogsIn)
{
    ASSERT_NE(form, nullptr);
    const rtl::TDateTime today = rtl::Date();
    uint16_t y, m, d;
    rtl::DecodeDate(today, y, m, d);
    EXPECT_EQ(form->EdtFecInic->text(), rtl::DateToStr(rtl::EncodeDate(y, m, 1)));
    EXPECT_EQ(form->EdtFecFina->text(), rtl::DateToStr(rtl::EncodeDate(y, m, rtl::DaysInMonth(y, m))));
    EXPECT_EQ(form->EdtFecPago->text(), form->EdtFecFina->text());
    EXPECT_EQ(gStNombProg, u"QNmActva"_s);
    EXPECT_EQ(form->QSDBQbe1->Dataset(), &DtmNmActva->QryNmActva);
    EXPECT_EQ(form->DtsFrm->DataSet(), &DtmNmActva->QryNmActva);
    EXPECT_EQ(DtmNmActva->QryNmActva.RemoteServer(), form->DCOMCnction);
    EXPECT_EQ(gStCodiUsua, ServerProcess::shared().user());
    EXPECT_EQ(Application->Tag, ServerProcess::shared().company());
    // The base creation ran the company change, which hides the statistics tab.
    EXPECT_FALSE(form->PgeProceso->isTabVisible(form->PgeProceso->indexOf(form->TbsProgreso)));
    // Creation binds the query but does not open it; that is left to the button.
    EXPECT_FALSE(DtmNmActva->QryNmActva.Active());
    // The library's log context and report texts.
    EXPECT_EQ(DtmGnLibre->gStCodUsua, gStCodiUsua);
    EXPECT_EQ(DtmGnLibre->gStCodProg, u"QNmActva"_s);
    EXPECT_EQ(DtmGnLibre->gStTituloRpt, u"Reporte de Errores"_s);
    EXPECT_TRUE(DtmGnLibre->gStRptDefinicion.isEmpty());
    EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, ServerProcess::shared().company());
    EXPECT_TRUE(boxes.calls().isEmpty());
}

TEST_F(Selection, TheQueryButtonListsTheAssignmentsOfThePeriodAndCountsThem)
{
    const rtl::TDateTime today = rtl::Date();
    uint16_t y, m, d;
    rtl::DecodeDate(today, y, m, d);
    // In January the previous month belongs to the year before: January 2025 gives year 2024 and
    // month 12.
    const int py = m == 1 ? y - 1 : y, pm = m == 1 ? 12 : m - 1;
    const QString first = rtl::DateToStr(rtl::EncodeDate(y, m, 1));
    const QString last = rtl::DateToStr(rtl::EncodeDate(y, m, rtl::DaysInMonth(y, m)));
    const QString lastOfPrevious = rtl::DateToStr(rtl::EncodeDate(py, pm, rtl::DaysInMonth(py, pm)));

    struct Row {
        const char *name;
        QString inicial, fin, pago;
        int documented; // what the demo data promises for company 1, -1 where it says nothing
    };
    const Row rows[] = {
        {"the proposed period", first, last, last, 180},
        // Paid a month earlier, the cut-off excludes assignments begun this month.
        {"paid the month before", first, last, lastOfPrevious, -1},
        {"long before the demo data", u"01/01/1990"_s, u"31/01/1990"_s, u"31/01/1990"_s, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Recorded messages accumulate, so each row starts from an empty list and is judged on its
        // own.
        boxes.clear();
        query(row.inicial, row.fin, row.pago);
        ASSERT_TRUE(boxes.calls().isEmpty()) << boxes.calls().first().text.toStdString();
        SClientDataSet &qry = DtmNmActva->QryNmActva;
        ASSERT_TRUE(qry.Active());
        const QVector<Assignment> expected = expectedFor(1);
        EXPECT_EQ(listed(qry), expected);
        if (row.documented >= 0) {
            EXPECT_EQ(expected.size(), row.documented);
        }
        EXPECT_EQ(form->LblCanReg->text(), u"Registros a procesar : "_s + QString::number(expected.size()));
        EXPECT_EQ(form->DBGrid1->model()->rowCount(), expected.size());
    }
}

TEST_F(Selection, TheGridShowsTheFieldTitlesAndTheRowsAsTheFieldsPrintThem)
{
    query(form->EdtFecInic->text(), form->EdtFecFina->text(), form->EdtFecPago->text());
    SClientDataSet &qry = DtmNmActva->QryNmActva;
    ASSERT_TRUE(qry.Active());
    ASSERT_GT(qry.RecordCount(), 1);
    const QAbstractItemModel *model = form->DBGrid1->model();
    const QStringList titles = {
        u"Identificación"_s,     u"Nombres"_s, u"Apellidos"_s, u"Nro. Contrato"_s, u"Fecha Inicio Encargo"_s,
        u"Fecha Final Encargo"_s};
    ASSERT_EQ(model->columnCount(), titles.size());
    for (int column = 0; column < titles.size(); ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), titles[column]) << column;
        // The design's 64 px at the least, and as wide as the title and the rows need.
        if (column > 0) {
            EXPECT_GE(form->DBGrid1->columnWidth(column), 64) << column;
        }
        EXPECT_GE(form->DBGrid1->columnWidth(column), form->DBGrid1->horizontalHeader()->sectionSizeHint(column)) << column;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, column).data().toString();
            EXPECT_LE(form->DBGrid1->fontMetrics().horizontalAdvance(text) + 6, form->DBGrid1->columnWidth(column))
                << column << ' ' << text.toStdString();
        }
    }
    qry.Last();
    const int lastRow = model->rowCount() - 1;
    for (int column = 0; column < titles.size(); ++column) {
        EXPECT_EQ(model->data(model->index(lastRow, column)).toString(), qry.Fields().Fields(column)->AsString()) << column;
    }
}

TEST_F(Selection, ChangingTheCompanySelectsItsAssignmentsAndHidesTheStatistics)
{
    // Looks the company up by the number stored with the item, not by its caption; findData
    // returns -1 when there is none.
    const int index = form->cmbEmpresa->findData(2);
    ASSERT_GE(index, 0);
    const int statistics = form->PgeProceso->indexOf(form->TbsProgreso);
    // Creation has already hidden this tab. Showing it again makes the later check prove that the
    // company change hides it.
    form->PgeProceso->setTabVisible(statistics, true);

    form->cmbEmpresa->setCurrentIndex(index);
    ASSERT_TRUE(boxes.calls().isEmpty()) << boxes.calls().first().text.toStdString();
    EXPECT_EQ(Application->Tag, 2);
    EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, 2);
    EXPECT_FALSE(form->PgeProceso->isTabVisible(statistics));

    query(form->EdtFecInic->text(), form->EdtFecFina->text(), form->EdtFecPago->text());
    ASSERT_TRUE(boxes.calls().isEmpty()) << boxes.calls().first().text.toStdString();
    const QVector<Assignment> expected = expectedFor(2);
    EXPECT_EQ(expected.size(), 70); // the demo data's selection of company 2
    EXPECT_EQ(listed(DtmNmActva->QryNmActva), expected);
    EXPECT_EQ(form->LblCanReg->text(), u"Registros a procesar : 70"_s);
}

TEST_F(Selection, TheCountLabelTellsHowALargeSelectionArrivesUntilItsCountIsKnown)
{
    ASSERT_TRUE(DtmNmActva->QryNmActva.OnFetchProgress);
    const QString before = form->LblCanReg->text();
    const struct {
        const char *name;
        int rows;
        bool finished;
        QString label;
    } steps[] = {
        {"a small selection's piece: nothing shown", 2000, false, before},
        {"a small selection read: nothing shown", 2000, true, before},
        {"a large one under way", 150000, false, u"Leyendo la selección: 150000 registros…"_s},
        {"further on", 300000, false, u"Leyendo la selección: 300000 registros…"_s},
        {"read (or failed): back to no count", 310000, true, u"Registros a Procesar : 0"_s},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        DtmNmActva->QryNmActva.OnFetchProgress(step.rows, step.finished);
        EXPECT_EQ(form->LblCanReg->text(), step.label);
    }
    // A real query ends with the count, as before.
    query(form->EdtFecInic->text(), form->EdtFecFina->text(), form->EdtFecPago->text());
    ASSERT_TRUE(boxes.calls().isEmpty()) << boxes.calls().first().text.toStdString();
    EXPECT_EQ(form->LblCanReg->text(), u"Registros a procesar : "_s + QString::number(expectedFor(1).size()));
}

} // namespace
