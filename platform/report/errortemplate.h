#pragma once
// The design of the error report of a run: a page header with the company's logo, name and tax
// number, the report title and definition, page, date and time; the client-side error rows, then the
// error-log rows of the server; a page footer with program and user. Odd rows of each data band are
// shaded light grey, the numbering starting again in the second band.
//
// Data sets it reads: ErrorReport::ClientRows and ErrorReport::ServerRows (field "TXT_ERRO", one band
// per row) and ErrorReport::Company (the current record's NOM_EMPR, NIT_EMPR and BMP_REPO).
// Variables it asks the value callback for: gStTituloReporte, gStRptDefinicion, gStNomProg, gStCodUsua.

#include "platform/report/definition.h"
#include "platform/report/export.h"

namespace report {

struct ErrorReport {
    static constexpr const char *ClientRows = "CdsRptErrores";
    static constexpr const char *ServerRows = "QryGnDloge";
    static constexpr const char *Company = "QryGnEmpre";
    static constexpr QRgb Shade = 0xFFE9E9E9; // RGB (233, 233, 233)

    static ReportDefinition definition();
    // Title, subject, author and creator of the exported PDF and DOCX.
    static DocumentInfo documentInfo();
};

} // namespace report
