#pragma once
// The band report engine: takes a design, its data sources and the value callback, and prepares the
// pages. Printing order: the page header at the top of every page, the page footer at the bottom, the
// data bands one after the other in design order, each printed once per row of its data set with
// the row's line number (from 1 within the band) available as LINE# / <LINE>.
//
//   report::ReportEngine engine(errorReportTemplate());
//   engine.setDataSource("CdsRptErrores", &clientRows);
//   engine.setValueCallback([&](const QString &name, rtl::Variant &value) { ... });
//   report::PreparedReport pages = engine.prepare();
//
// DATE and TIME are the moment prepare() starts, in the format settings' short date and long time.

#include "platform/report/definition.h"
#include "platform/report/pagemodel.h"
#include "platform/report/rowsource.h"
#include "platform/rtl/variant.h"

#include <QHash>
#include <functional>

namespace report {

// The template's value callback: sets `value` for the variables it knows and leaves it untouched for
// any other name (an untouched value prints as empty text).
using ValueCallback = std::function<void(const QString &name, rtl::Variant &value)>;

// Called as work advances; `total` is -1 when unknown. Returning false stops the work (the
// operation then raises EReportError "Operación cancelada").
using Progress = std::function<bool(int done, int total)>;

class ReportEngine {
public:
    explicit ReportEngine(ReportDefinition definition);

    const ReportDefinition &definition() const { return m_definition; }

    // Binds the data set `name` of the design to `source` (not owned; it must outlive prepare()).
    void setDataSource(const QString &name, RowSource *source);
    void setValueCallback(ValueCallback callback) { m_callback = std::move(callback); }

    // Lays the report out afresh. Raises EReportError when a data band's data set is not bound or a
    // highlight condition does not parse; a data source's own exceptions pass through.
    PreparedReport prepare(const Progress &progress = {}) const;

private:
    ReportDefinition m_definition;
    QHash<QString, RowSource *> m_sources;
    ValueCallback m_callback;
};

} // namespace report
