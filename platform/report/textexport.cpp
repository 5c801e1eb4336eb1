#include "platform/report/export.h"

#include "platform/report/exception.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// One grid cell is about the average width of a character of 8 pt Arial, so a line of text keeps
// roughly the width it has on paper.
constexpr double ColumnWidth = 1.5; // mm
// Texts whose baselines are this close share a text line (header objects of different sizes).
constexpr double SameLine = 1.0; // mm

struct Piece {
    double x = 0;
    double baseline = 0;
    QString text;
    int column = 0;
};

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += c == QLatin1Char('\t') ? QLatin1Char(' ') : (c.unicode() < 0x20 ? QChar() : c);
    out.remove(QChar());
    return out;
}

void appendPage(const PreparedReport &report, const Page &page, QString &out)
{
    // The runs of one line of one object make one piece.
    QVector<Piece> pieces;
    bool open = false;
    for (const PageItem &item : page.items) {
        if (item.kind != ItemKind::Text)
            continue;
        if (!open)
            pieces.append({item.rect.left(), item.baseline, {}, 0});
        pieces.last().text += printable(item.text);
        open = !(item.flags & LineEnd);
    }

    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) { return a.baseline < b.baseline; });
    QVector<QVector<Piece>> lines;
    double lineBaseline = 0;
    for (const Piece &piece : std::as_const(pieces)) {
        if (piece.text.trimmed().isEmpty())
            continue;
        if (lines.isEmpty() || piece.baseline - lineBaseline > SameLine) {
            lines.append(QVector<Piece>());
            lineBaseline = piece.baseline;
        }
        lines.last().append(piece);
    }

    // Place every piece on the grid, then drop the columns no piece covers.
    QVector<bool> covered;
    for (QVector<Piece> &line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const Piece &a, const Piece &b) { return a.x < b.x; });
        int end = -1;
        for (Piece &piece : line) {
            piece.column = std::max(0, int(std::lround((piece.x - report.margins.left()) / ColumnWidth)));
            if (end >= 0)
                piece.column = std::max(piece.column, end + 1);
            end = piece.column + int(piece.text.size());
            if (covered.size() < end)
                covered.resize(end, false);
            std::fill(covered.begin() + piece.column, covered.begin() + end, true);
        }
    }
    QVector<int> kept(covered.size() + 1, 0); // columns kept before each column
    for (qsizetype c = 0; c < covered.size(); ++c)
        kept[c + 1] = kept[c] + (covered[c] ? 1 : 0);

    for (const QVector<Piece> &line : std::as_const(lines)) {
        QString text;
        for (const Piece &piece : line) {
            int column = kept[piece.column];
            if (!text.isEmpty())
                column = std::max(column, int(text.size()) + 1); // two texts never run together
            text += QString(std::max<qsizetype>(0, column - text.size()), QLatin1Char(' '));
            text += piece.text;
        }
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        if (!text.isEmpty())
            out += text + QLatin1Char('\n');
    }
}

} // namespace

QString textExport(const PreparedReport &report, const Progress &progress)
{
    QString out;
    for (int page = 0; page < report.pageCount(); ++page) {
        appendPage(report, report.pages[page], out);
        if (progress && !progress(page + 1, report.pageCount()))
            throw EReportError(QStringLiteral("Operación cancelada"));
    }
    return out;
}

void exportText(const PreparedReport &report, const QString &path, const Progress &progress)
{
    const QByteArray bytes = textExport(report, progress).toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path));
}

} // namespace report
