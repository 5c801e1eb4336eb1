#pragma once
// Demo data: companies with logos, employees with Spanish names, contracts, assignments of type 'C'
// and others, travel allowances, countries and their political division, the program catalogue and
// the demo user. Some assignments of the selection are deliberately broken, so that a demo run of the
// process ends with errors to report (README.md lists the kinds).

#include "server/database.h"

#include "platform/rtl/datetime.h"

#include <QDate>
#include <QString>

namespace server {

constexpr const char *DemoUser = "DEMO";
constexpr const char *DemoProgram = "QNmActva";
constexpr int DemoCompany = 1;

// The largest selection the demo data may ask for (the process record counts in 32 bits, and the
// contract numbers of the demo fit their column up to here).
constexpr int MaxDemoAssignments = 5'000'000;

struct DemoOptions {
    // Assignments of company 1 that the process selection finds for the demo period; 0 gives the
    // demo sizes (a few hundred employees over three companies). Benchmarks ask for 10,000 or more.
    int selectedAssignments = 0;
    // Month of the demo period; invalid: the current month, which is the period the form proposes.
    QDate month;
    // Seed of the generator that picks names, dates and values (the data are the same every time).
    unsigned seed = 20240531;
};

struct DemoReport {
    bool created = false; // false: the database already held companies and was left alone
    int companies = 0;
    int employees = 0;
    int assignments = 0;                    // every NM_ENCAR row
    int selected = 0;                       // rows of company 1 the selection returns for the period
    int broken = 0;                         // of those, the ones the process cannot liquidate
    QDate periodStart;                      // FEC_PAGD: first day of the month
    QDate periodEnd;                        // FEC_PAGH and the payment date: last day of the month
    rtl::TDateTime lastOfPreviousMonth = 0; // FEC_IPER: 23:59:59.999 of the day before periodStart
};

// Creates the schema when needed, then the demo data when the database has no company yet.
DemoReport seedDemoData(QSqlDatabase &db, Dialect dialect, const DemoOptions &options = {});

// Makes sure the demo user can log in with the password of the settings file: when the file has
// none or it no longer matches, a new random password is generated, stored as a hash and written to
// the file (mode 0600). Returns true when it generated one. The password is never printed.
bool ensureDemoUser(QSqlDatabase &db, const QString &settingsPath);

// A small PNG logo for a company (a coloured emblem; no text, so no font is needed).
QByteArray demoLogo(int company);

} // namespace server
