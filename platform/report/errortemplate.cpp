#include "platform/report/errortemplate.h"

namespace report {

namespace {

TextObject text(const char *name, QRectF frame, const QString &content, double size, bool bold)
{
    TextObject object;
    object.name = QLatin1String(name);
    object.frame = frame;
    object.text = content;
    object.font.size = size;
    object.font.bold = bold;
    return object;
}

Band dataBand(const char *name, const QString &caption, const char *dataSet, const char *textName)
{
    Band band;
    band.name = QLatin1String(name);
    band.caption = caption;
    band.type = BandType::MasterData;
    band.height = 6;
    band.grows = true;
    band.allowSplit = true;
    band.dataSet = QLatin1String(dataSet);
    TextObject row = text(textName, QRectF(0, 1, 195.9, 5), QStringLiteral("[%1.\"TXT_ERRO\"]").arg(QLatin1String(dataSet)),
                          8, false);
    row.grows = true;
    row.movesDown = true;
    row.allowTags = true;
    row.highlight = {QStringLiteral("(<LINE> MOD 2)<>0"), QColor::fromRgb(ErrorReport::Shade)};
    band.texts.append(row);
    return band;
}

} // namespace

ReportDefinition ErrorReport::definition()
{
    ReportDefinition report;
    report.name = QStringLiteral("RptErrores");
    // US Letter. Less the 10 mm margins it leaves 195.9 mm across, the width of the row text
    // above.
    report.paper = QSizeF(215.9, 279.4);
    report.margins = QMarginsF(10, 10, 10, 10);

    Band header;
    header.name = QStringLiteral("PageHeader1");
    header.caption = QStringLiteral("Encabezado de página");
    header.type = BandType::PageHeader;
    header.height = 25;
    header.grows = true;
    PictureObject logo;
    logo.name = QStringLiteral("Picture1");
    logo.frame = QRectF(0, 0, 40, 25);
    logo.dataField = QStringLiteral("QryGnEmpre.\"BMP_REPO\"");
    logo.centre = true;
    header.pictures.append(logo);

    TextObject company = text("MemNomEmpr", QRectF(40, 3, 120, 5), QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"]"), 10, true);
    company.grows = true;
    // Lies right below the company name and within its width, so it moves down when a long name
    // wraps.
    TextObject nit = text("MemNitEmpr", QRectF(110, 8, 50, 4), QStringLiteral("NIT: [QryGnEmpre.\"NIT_EMPR\"]"), 8, true);
    nit.movesDown = true;
    // Its top is 0.03 above the tax number's bottom at 12, which the engine's StackTolerance still
    // accepts as being below.
    TextObject title = text("MemTitulo", QRectF(40, 11.97, 120, 4), QStringLiteral("[gStTituloReporte]"), 8, true);
    title.grows = title.movesDown = true;
    TextObject defText = text("MemDefinicion", QRectF(40, 15.97, 120, 4), QStringLiteral("[gStRptDefinicion]"), 8, true);
    defText.grows = defText.movesDown = true;
    // This column starts at 170, to the right of 160 where the name and titles end, so their
    // growth does not push it down.
    TextObject page = text("MemPagina", QRectF(170, 8, 26, 4), QStringLiteral("Página: [PAGE#]"), 6, true);
    TextObject date = text("MemFecha", QRectF(170, 12, 26, 4), QStringLiteral("Fecha: [DATE]"), 6, true);
    TextObject time = text("MemHora", QRectF(170, 16, 26, 4), QStringLiteral("Hora: [TIME]"), 6, true);
    // Has to run before the list below copies the objects.
    for (TextObject *centred : {&page, &date, &time})
        centred->valign = VAlign::Center;
    header.texts = {company, nit, title, defText, page, date, time};
    report.bands.append(header);

    report.bands.append(dataBand("MasterData1", QStringLiteral("Errores del cliente"), ClientRows, "MemTxtErro"));
    report.bands.append(dataBand("MasterData2", QStringLiteral("Errores del servidor"), ServerRows, "MemTxtErroServ"));

    Band footer;
    footer.name = QStringLiteral("PageFooter1");
    footer.caption = QStringLiteral("Pie de página");
    footer.type = BandType::PageFooter;
    footer.height = 4;
    TextObject program = text("MemPrograma", QRectF(0, 0, 40, 4), QStringLiteral("Qantor: [gStNomProg]"), 8, false);
    program.halign = HAlign::Right;
    TextObject user = text("MemUsuario", QRectF(60, 0, 50, 4), QStringLiteral("Usuario: [gStCodUsua]"), 8, false);
    footer.texts = {program, user};
    report.bands.append(footer);
    return report;
}

DocumentInfo ErrorReport::documentInfo()
{
    return {QStringLiteral("Reporte de Errores Qantor HCM"), QStringLiteral("Reporte de Errores Qantor HCM"),
            QStringLiteral("Brevant"), QStringLiteral("Brevant")};
}

} // namespace report
