// A selection of 100,000 assignments (the grid's six columns: identification, names, surnames,
// contract, two dates) written to an Excel workbook, beside the same table written as CSV. Goal:
// the workbook within 2x of the CSV.
//
//     build/bench/spreadsheet_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include "platform/report/tableexport.h"
#include "platform/rtl/datetime.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

namespace {

struct Row {
    double employee;
    QString names, surnames, contract;
    double from, to;
};

const QVector<Row> &selection(int count)
{
    static QVector<Row> rows;
    if (rows.size() == count)
        return rows;
    rows.clear();
    std::mt19937 random(17);
    const char *const names[] = {"CARLOS ARTURO", "VERÓNICA", "LUIS ALBERTO", "LAURA VALENTINA", "JOSÉ LUIS"};
    const char *const surnames[] = {"ECHEVERRI IBÁÑEZ", "ORTIZ ORTIZ", "SALAZAR JIMÉNEZ", "CASTAÑO MORENO"};
    const double first = rtl::EncodeDate(2026, 1, 1);
    for (int i = 0; i < count; ++i)
        rows.append({11000000.0 + i * 17, QString::fromUtf8(names[random() % 5]), QString::fromUtf8(surnames[random() % 4]),
                     QStringLiteral("C1-%1").arg(i + 1, 6, 10, QChar(u'0')), first + double(random() % 330),
                     first + 400 + double(random() % 200)});
    return rows;
}

report::Table table(int count)
{
    const QVector<Row> &rows = selection(count);
    report::Table t;
    t.sheet = QStringLiteral("Empleados a Procesar");
    t.columns = {{QStringLiteral("Identificación"), report::CellKind::Number},
                 {QStringLiteral("Nombres"), report::CellKind::Text},
                 {QStringLiteral("Apellidos"), report::CellKind::Text},
                 {QStringLiteral("Nro. Contrato"), report::CellKind::Text},
                 {QStringLiteral("Fecha Inicio Encargo"), report::CellKind::Date},
                 {QStringLiteral("Fecha Final Encargo"), report::CellKind::Date}};
    t.rowCount = count;
    t.cell = [&rows](int row, int column) -> QVariant {
        const Row &r = rows[row];
        switch (column) {
        case 0: return r.employee;
        case 1: return r.names;
        case 2: return r.surnames;
        case 3: return r.contract;
        case 4: return r.from;
        default: return r.to;
        }
    };
    return t;
}

void BM_SelectionToXlsx(benchmark::State &state)
{
    const report::Table t = table(int(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seleccion.xlsx"));
    for (auto _ : state)
        report::exportXlsx(t, path);
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_SelectionToXlsx)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectionToCsv_Baseline(benchmark::State &state)
{
    const report::Table t = table(int(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seleccion.csv"));
    for (auto _ : state)
        report::exportCsv(t, path);
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_SelectionToCsv_Baseline)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
