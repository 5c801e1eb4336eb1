#include "platform/report/tableexport.h"

#include "platform/report/exception.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/formatters.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr int ProgressEvery = 4096;
constexpr int XlsxMaxText = 32767;
// Column widths, in characters.
constexpr double MinWidth = 8, MaxWidth = 60;
// Rows measured for the widths: enough to see the data's texts, bounded whatever the table's size.
constexpr int MeasuredRows = 2000;

[[noreturn]] void cannotWrite(const QString &path, const QString &why = {})
{
    throw EReportError(QStringLiteral("No se puede crear el archivo %1%2")
                           .arg(path, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
}

void step(const Progress &progress, int done, int total)
{
    if (progress && !progress(done, total))
        throw EReportError(QStringLiteral("Operación cancelada"));
}

// The user's short date format in Excel's number-format language: the same letters (d, m, y), the
// separator written literally.
QString excelDateFormat()
{
    const rtl::TFormatSettings &settings = rtl::FormatSettings();
    QString format;
    for (const QChar c : settings.ShortDateFormat) {
        const QChar lower = c.toLower();
        if (c == u'/')
            format += QStringLiteral("\\") + settings.DateSeparator;
        else if (lower == u'd' || lower == u'm' || lower == u'y')
            format += lower;
        else
            format += QStringLiteral("\\") + c;
    }
    return format;
}

QString dateText(double value)
{
    return rtl::DateToStr(value);
}

// A number as text with the user's decimal separator; integral values without decimals.
QString numberText(double value)
{
    QString text = QString::number(value, 'g', 15);
    if (text.contains(u'e'))
        text = QString::number(value, 'f', 0);
    return text.replace(u'.', rtl::FormatSettings().DecimalSeparator);
}

// The text a cell shows, for measuring and for CSV.
QString cellText(CellKind kind, const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    switch (kind) {
    case CellKind::Number: return numberText(value.toDouble());
    case CellKind::Date: return dateText(value.toDouble());
    case CellKind::Text: break;
    }
    return value.toString();
}

class Workbook {
public:
    Workbook(const QString &path, const QString &temporaryFolder)
        : m_path(QFile::encodeName(path)), m_tmp(QFile::encodeName(temporaryFolder))
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmp.data();
        options.use_zip64 = LXW_TRUE;
        m_book = workbook_new_opt(m_path.constData(), &options);
        if (!m_book)
            cannotWrite(path);
    }
    ~Workbook()
    {
        if (m_book)
            workbook_close(m_book); // only after a failure: nothing useful is left to say
    }
    lxw_workbook *get() const { return m_book; }
    void close(const QString &path)
    {
        const lxw_error result = workbook_close(std::exchange(m_book, nullptr));
        if (result != LXW_NO_ERROR)
            cannotWrite(path, QString::fromUtf8(lxw_strerror(result)));
    }

private:
    QByteArray m_path, m_tmp;
    lxw_workbook *m_book = nullptr;
};

void check(lxw_error result, const QString &path)
{
    if (result != LXW_NO_ERROR)
        cannotWrite(path, QString::fromUtf8(lxw_strerror(result)));
}

// Excel's sheet names: at most 31 characters, none of []:*?/\.
QByteArray sheetNameOf(const QString &name)
{
    QString clean;
    for (const QChar c : name)
        if (!QStringLiteral("[]:*?/\\").contains(c))
            clean += c;
    if (clean.isEmpty())
        clean = QStringLiteral("Hoja1");
    return clean.left(31).toUtf8();
}

} // namespace

QChar csvSeparator()
{
    return rtl::FormatSettings().DecimalSeparator == u',' ? u';' : u',';
}

void exportXlsx(const Table &table, const QString &path, const Progress &progress)
{
    const int columns = int(table.columns.size());
    if (table.rowCount + 1 > XlsxMaxRows)
        throw EReportError(QStringLiteral("La hoja de cálculo admite %1 filas y la tabla tiene %2: exporte a CSV.")
                               .arg(XlsxMaxRows - 1)
                               .arg(table.rowCount));
    // The temporary files of the rows go beside the result, on the same disk.
    Workbook book(path, QFileInfo(path).absolutePath());
    lxw_worksheet *sheet = workbook_add_worksheet(book.get(), sheetNameOf(table.sheet).constData());
    lxw_format *header = workbook_add_format(book.get());
    format_set_bold(header);
    format_set_bottom(header, LXW_BORDER_THIN);
    lxw_format *date = workbook_add_format(book.get());
    format_set_num_format(date, excelDateFormat().toUtf8().constData());
    if (!sheet || !header || !date)
        cannotWrite(path);

    // Widths first (constant-memory mode writes rows in order, columns before them): the header and
    // the first rows' texts.
    QVector<double> widths(columns, MinWidth);
    for (int c = 0; c < columns; ++c)
        widths[c] = std::max(widths[c], double(table.columns[c].title.size()) + 2);
    for (int r = 0; r < std::min(table.rowCount, MeasuredRows); ++r)
        for (int c = 0; c < columns; ++c)
            widths[c] = std::max(widths[c], double(cellText(table.columns[c].kind, table.cell(r, c)).size()) + 2);
    for (int c = 0; c < columns; ++c)
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::min(widths[c], MaxWidth),
                                   table.columns[c].kind == CellKind::Date ? date : nullptr),
              path);
    worksheet_freeze_panes(sheet, 1, 0);

    for (int c = 0; c < columns; ++c)
        check(worksheet_write_string(sheet, 0, lxw_col_t(c), table.columns[c].title.toUtf8().constData(), header), path);
    QByteArray utf8;
    for (int r = 0; r < table.rowCount; ++r) {
        if (r % ProgressEvery == 0)
            step(progress, r, table.rowCount);
        const lxw_row_t row = lxw_row_t(r + 1);
        for (int c = 0; c < columns; ++c) {
            const QVariant value = table.cell(r, c);
            if (value.isNull() || !value.isValid())
                continue;
            switch (table.columns[c].kind) {
            case CellKind::Number:
                check(worksheet_write_number(sheet, row, lxw_col_t(c), value.toDouble(), nullptr), path);
                break;
            case CellKind::Date:
                // The same count of days since 30/12/1899 as the spreadsheet's.
                check(worksheet_write_number(sheet, row, lxw_col_t(c), value.toDouble(), date), path);
                break;
            case CellKind::Text: {
                // A cell holds at most 32,767 characters.
                utf8 = value.toString().left(XlsxMaxText).toUtf8();
                if (!utf8.isEmpty())
                    check(worksheet_write_string(sheet, row, lxw_col_t(c), utf8.constData(), nullptr), path);
                break;
            }
            }
        }
    }
    step(progress, table.rowCount, table.rowCount);
    book.close(path);
}

void exportCsv(const Table &table, const QString &path, const Progress &progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        cannotWrite(path, file.errorString());
    const QChar separator = csvSeparator();
    QString line;
    QByteArray buffer;
    buffer.reserve(1 << 16);
    buffer.append("\xEF\xBB\xBF");
    auto field = [&](const QString &text) {
        if (text.contains(separator) || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')) {
            line += u'"';
            line += QString(text).replace(u'"', QStringLiteral("\"\""));
            line += u'"';
        } else {
            line += text;
        }
    };
    auto endLine = [&] {
        line += QStringLiteral("\r\n");
        buffer.append(line.toUtf8());
        line.clear();
        if (buffer.size() >= (1 << 16)) {
            if (file.write(buffer) != buffer.size())
                cannotWrite(path, file.errorString());
            buffer.clear();
        }
    };
    for (int c = 0; c < table.columns.size(); ++c) {
        if (c > 0)
            line += separator;
        field(table.columns[c].title);
    }
    endLine();
    for (int r = 0; r < table.rowCount; ++r) {
        if (r % ProgressEvery == 0)
            step(progress, r, table.rowCount);
        for (int c = 0; c < table.columns.size(); ++c) {
            if (c > 0)
                line += separator;
            field(cellText(table.columns[c].kind, table.cell(r, c)));
        }
        endLine();
    }
    step(progress, table.rowCount, table.rowCount);
    if (file.write(buffer) != buffer.size() || !file.commit())
        cannotWrite(path, file.errorString());
}

} // namespace report
