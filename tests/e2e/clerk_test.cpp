// What a payroll clerk meets at the form, for real (host window, module, server): the error report's
// button through two runs of one company, the status bar after a company change, a reversed period
// at "Consultar", and a selection that no longer matches the dates on screen.

#include "hostedmodule.h"
#include "serverprocess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString AvisoInicio = u"Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                            u"Una vez terminado el proceso se indicará la finalización del mismo."_s;
const QString CuentaInicial = u"Registros a Procesar : 0"_s;

bool enabled(const HostedModule &host, const QString &name)
{
    return host.control<QWidget>(name).isEnabled();
}

int gridRows(const HostedModule &host)
{
    return host.control<QAbstractItemView>(u"DBGrid1"_s).model()->rowCount();
}

// Types a date into an edit and leaves it for the grid, as a clerk does (the edit's exit runs).
void typeDate(HostedModule &host, const char *edit, const QString &text)
{
    QApplication::setActiveWindow(host.form().window());
    auto &field = host.control<QLineEdit>(QString::fromLatin1(edit));
    field.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    field.setText(text);
    host.control<QWidget>(u"DBGrid1"_s).setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
}

bool acceptWithinBound(HostedModule &host)
{
    const Watchdog bound(120, "la ejecución");
    return host.press(u"BitBtnAcepta"_s);
}

} // namespace

TEST(ClerkAtTheForm, TheReportButtonIsOffDuringEveryRunAndFollowsEachRunOfOneCompany)
{
    // Thirty assignments in company 1, the fourteenth of them broken (its contract does not exist).
    ServerProcess server(QStringLiteral(QNMACTVA_SERVER_PATH),
                         ServerProcess::Options{QStringLiteral(E2E_SEED_PATH), {u"30"_s}, {}});
    ASSERT_TRUE(server.ready()) << server.error().toStdString();
    HostedModule host(server);
    ASSERT_TRUE(host.opened());

    // Whether "&Errores" could be pressed while the run was under way (seen with the start notice).
    bool enabledDuringRun = true;
    host.onBox = [&](const MessageBoxCall &call) {
        if (call.text == AvisoInicio)
            enabledDuringRun = enabled(host, u"btnReporte"_s);
    };

    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 30);
    host.boxes.clear();
    ASSERT_TRUE(acceptWithinBound(host));
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(2), u"Proceso Terminado con Errores. Ver Detalle."_s);
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(enabled(host, u"btnReporte"_s));

    // The broken assignment put right on the server: the same company runs again, cleanly.
    ServerDatabase db(server);
    db.exec(u"UPDATE NM_ENCAR SET TIP_ENCA = 'Z' WHERE COD_EMPR = 1 AND NRO_CONT LIKE 'X%'"_s);
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 29);
    enabledDuringRun = true;
    host.boxes.clear();
    ASSERT_TRUE(acceptWithinBound(host));
    ASSERT_EQ(host.boxes.size(), 2);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(1), u"Registros procesados: 29 de 29"_s);
    EXPECT_EQ(host.boxes[1].text.split(u'\r').value(2), u"Proceso Terminado Exitosamente."_s);
    EXPECT_FALSE(enabledDuringRun) << "el reporte de la corrida anterior se podía pedir durante la nueva";
    EXPECT_FALSE(enabled(host, u"btnReporte"_s));
}

TEST(ClerkAtTheForm, TheStatusBarNamesTheCompanyPicked)
{
    HostedModule host(tenServer(false));
    ASSERT_TRUE(host.opened());
    auto *session = host.form().window()->findChild<QLabel *>(u"LblSesion"_s);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->text().endsWith(u"empresa 1"_s)) << session->text().toStdString();
    host.pickCompany(2);
    EXPECT_TRUE(session->text().endsWith(u"empresa 2"_s)) << session->text().toStdString();
    host.pickCompany(1);
    EXPECT_TRUE(session->text().endsWith(u"empresa 1"_s)) << session->text().toStdString();
}

TEST(ClerkAtTheForm, ConsultarRefusesAReversedPeriodAsAceptarDoes)
{
    HostedModule host(tenServer(false));
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    ASSERT_EQ(host.selectionCount(), 10);
    const QString message = u"La fecha final (01/01/2027) es anterior a la fecha inicial (01/02/2027): corrija el "
                            u"periodo y pulse Aceptar de nuevo."_s;
    typeDate(host, "EdtFecFina", u"01/01/2027"_s);
    EXPECT_EQ(gridRows(host), 0);
    host.setPeriod(u"01/02/2027"_s, u"01/01/2027"_s, u"28/02/2027"_s);
    host.boxes.clear();
    ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
    EXPECT_EQ(host.boxes, QVector<MessageBoxCall>({errorDisplay(message)}));
    EXPECT_EQ(gridRows(host), 0);
    EXPECT_EQ(host.control<QLabel>(u"LblCanReg"_s).text(), CuentaInicial);
}

TEST(ClerkAtTheForm, ChangingADateAfterAQueryEmptiesTheSelectionAndTheCount)
{
    HostedModule host(tenServer(false));
    ASSERT_TRUE(host.opened());
    const QString inicial = host.control<QLineEdit>(u"EdtFecInic"_s).text();
    const QString final = host.control<QLineEdit>(u"EdtFecFina"_s).text();
    const QString pago = host.control<QLineEdit>(u"EdtFecPago"_s).text();
    struct Row {
        const char *name;
        const char *edit;
        QString text;
        bool kept;
    };
    // The day of the initial date, written without its leading zero, reads the same date.
    const QString sameInitial = QString::number(inicial.left(2).toInt()) + inicial.mid(2);
    const Row rows[] = {
        {"initial date", "EdtFecInic", u"02"_s + inicial.mid(2), false},
        {"final date", "EdtFecFina", u"27"_s + final.mid(2), false},
        {"payment date", "EdtFecPago", u"15"_s + pago.mid(2), false},
        {"the same date written otherwise", "EdtFecInic", sameInitial, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        host.setPeriod(inicial, final, pago);
        ASSERT_TRUE(host.press(u"QSDBQbe1"_s));
        ASSERT_EQ(host.selectionCount(), 10);
        typeDate(host, row.edit, row.text);
        EXPECT_EQ(gridRows(host), row.kept ? 10 : 0);
        EXPECT_EQ(host.control<QLabel>(u"LblCanReg"_s).text() == CuentaInicial, !row.kept);
    }
    // Emptied, nothing is left to run.
    typeDate(host, "EdtFecPago", u"15"_s + pago.mid(2));
    host.boxes.clear();
    ASSERT_TRUE(acceptWithinBound(host));
    EXPECT_EQ(host.boxes, QVector<MessageBoxCall>({errorDisplay(u"No ha Selecionado Registros a procesar..."_s)}));
}
