// e2e-seed: a database of the demo data with a chosen size, for the end-to-end tests. The server's own
// --seed-demo only makes the demo sizes; the tests need a company whose selection has an exact number
// of assignments, all of them clean.
//
//     e2e-seed DB SETTINGS SELECTED     SQLite file DB (or a postgresql:// URL), company 1 with SELECTED selected
//     assignments
//                                       (the other companies keep their demo sizes), the demo user's
//                                       password in the settings file SETTINGS
//
// Exit code 0 when the data were created, 1 with a message on stderr otherwise.
#include "server/database.h"
#include "server/demoseed.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the QtSql drivers are plug-ins, found through the application
    const QStringList args = QCoreApplication::arguments();
    bool numeric = false;
    const int selected = args.size() == 4 ? args[3].toInt(&numeric) : 0;
    if (!numeric || selected <= 0) {
        std::fputs("uso: e2e-seed DB SETTINGS SELECCIONADOS\n", stderr);
        return 1;
    }
    try {
        server::Database database(args[1].startsWith(QLatin1String("postgresql://"))
                                      ? server::DatabaseConfig::fromUrl(args[1])
                                      : server::DatabaseConfig::sqlite(args[1]));
        QSqlDatabase db = database.connection();
        server::DemoOptions options;
        options.selectedAssignments = selected;
        const server::DemoReport report = server::seedDemoData(db, database.dialect(), options);
        if (!report.created) {
            std::fputs("e2e-seed: la base ya tenía datos\n", stderr);
            return 1;
        }
        server::ensureDemoUser(db, args[2]);
        std::printf("%d %d\n", report.selected, report.broken);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "e2e-seed: %s\n", e.what());
        return 1;
    }
}
