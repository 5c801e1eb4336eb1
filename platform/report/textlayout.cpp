#include "platform/report/textlayout_p.h"

#include "platform/report/pagemodel.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QGlyphRun>
#include <QTextLayout>

namespace report::detail {

namespace {

// The device text is measured on. QImage reports its dots per metre as its logical resolution.
QPaintDevice *measureDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        // QImage stores whole dots per metre: 1200 / 0.0254 rounds to 47244.
        const int dotsPerMetre = qRound(LayoutDpi / 0.0254);
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
        return image;
    }();
    return &device;
}

} // namespace

QVector<StyledSegment> parseEmphasis(const QString &text, quint8 baseFlags)
{
    static const QString open = QStringLiteral("<b>");
    static const QString close = QStringLiteral("</b>");
    QVector<StyledSegment> segments;
    int depth = 0;
    qsizetype pos = 0;
    // Emits the text since pos with the depth in force before the tag, so it must run before depth
    // changes. Adjacent tags leave no empty segment.
    const auto flush = [&](qsizetype end) {
        if (end > pos)
            segments.append({text.mid(pos, end - pos), quint8(depth > 0 ? baseFlags | Bold : baseFlags)});
    };
    // For "a<b>x</b>", the tag at 1 emits "a" plain and moves pos to 4; the tag at 5 emits "x"
    // bold and moves pos to 9, where nothing remains.
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0; i = text.indexOf(QLatin1Char('<'), i)) {
        if (QStringView(text).mid(i).startsWith(open)) {
            flush(i);
            ++depth;
            pos = i += open.size();
        } else if (QStringView(text).mid(i).startsWith(close)) {
            flush(i);
            depth = qMax(0, depth - 1);
            pos = i += close.size();
        } else {
            // This '<' starts no known tag; pos stays put, so the character remains in the text.
            ++i;
        }
    }
    flush(text.size());
    return segments;
}

QString resolveFamily(const QString &family)
{
    static QHash<QString, QString> resolved;
    auto found = resolved.constFind(family);
    if (found != resolved.constEnd())
        return *found;
    const QStringList installed = QFontDatabase::families();
    QString result = family;
    if (!installed.contains(family, Qt::CaseInsensitive) && family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0
        && installed.contains(QLatin1String("Liberation Sans")))
        result = QStringLiteral("Liberation Sans");
    resolved.insert(family, result);
    return result;
}

QFont reportFont(const QString &resolvedFamily, double pointSize, bool bold)
{
    QFont font(resolvedFamily);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    // Outlines, not hinted bitmaps: widths then scale exactly from the layout device to any other.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::ForceOutline | QFont::PreferMatch));
    return font;
}

LaidOutText layoutText(const QVector<StyledSegment> &segments, const QString &resolvedFamily, double pointSize, bool bold,
                       double width)
{
    // Qt breaks lines at U+2028 only; the source texts use CR LF, LF or CR.
    QString text;
    QVector<qsizetype> starts; // start of each segment in `text`
    for (const StyledSegment &segment : segments) {
        starts.append(text.size());
        QString piece = segment.text;
        piece.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        piece.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        piece.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text += piece;
    }
    starts.append(text.size());

    LaidOutText out;
    if (text.isEmpty())
        return out;

    const QFont font = reportFont(resolvedFamily, pointSize, bold);
    QTextLayout layout(text, font, measureDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setCacheEnabled(true); // keeps the shaped glyphs past endLayout() for the glyph runs
    if (!bold) {
        QVector<QTextLayout::FormatRange> formats;
        for (qsizetype s = 0; s < segments.size(); ++s)
            if ((segments[s].flags & Bold) && starts[s + 1] > starts[s]) {
                QTextLayout::FormatRange range;
                range.start = int(starts[s]);
                range.length = int(starts[s + 1] - starts[s]);
                range.format.setFontWeight(QFont::Bold);
                formats.append(range);
            }
        layout.setFormats(formats);
    }

    const double widthPx = width / MmPerPx;
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(widthPx);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();

    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        qsizetype begin = line.textStart();
        qsizetype end = begin + line.textLength();
        LaidOutLine laid;
        laid.top = line.y() * MmPerPx;
        laid.height = line.height() * MmPerPx;
        laid.ascent = line.ascent() * MmPerPx;
        laid.width = line.naturalTextWidth() * MmPerPx;
        while (end > begin && text[end - 1] == QChar::LineSeparator) {
            --end;
            laid.hardBreak = true;
        }
        const double baseline = line.y() + line.ascent();
        // Run edges in layout pixels. A run starts where its first glyph does; it ends where the next
        // run of the line starts. The glyph runs leave out the blanks that end a wrapped line, so
        // where the line's last run ends in blanks the layout is asked for that edge.
        QVector<double> edges;
        for (qsizetype s = 0; s < segments.size(); ++s) {
            const qsizetype a = qMax(begin, starts[s]);
            const qsizetype b = qMin(end, starts[s + 1]);
            if (a >= b)
                continue;
            LaidOutRun run;
            run.text = text.mid(a, b - a);
            run.flags = segments[s].flags | (bold ? Bold : 0);
            const QList<QGlyphRun> glyphs = line.glyphRuns(int(a), int(b - a));
            double left = 0, right = 0;
            if (glyphs.isEmpty()) { // blanks only
                left = line.cursorToX(int(a));
                right = line.cursorToX(int(b));
            }
            for (qsizetype g = 0; g < glyphs.size(); ++g) {
                const QRectF box = glyphs[g].boundingRect();
                if (g == 0)
                    left = box.left();
                right = box.right();
            }
            if (!edges.isEmpty())
                edges.last() = left; // the previous run ends here
            edges.append(left);
            edges.append(right);
            for (const QGlyphRun &glyphRun : glyphs) {
                ShapedGlyphs shaped;
                shaped.font = glyphRun.rawFont();
                shaped.indexes = glyphRun.glyphIndexes();
                const QList<QPointF> positions = glyphRun.positions();
                shaped.x.reserve(positions.size());
                for (const QPointF &position : positions)
                    shaped.x.append(float(position.x() - left));
                for (qsizetype g = 0; g < positions.size(); ++g)
                    if (positions[g].y() != baseline) {
                        shaped.y.resize(positions.size());
                        for (qsizetype h = 0; h < positions.size(); ++h)
                            shaped.y[h] = float(positions[h].y() - baseline);
                        break;
                    }
                run.glyphs.append(std::move(shaped));
            }
            laid.runs.append(std::move(run));
        }
        if (!laid.runs.isEmpty() && laid.runs.last().text.back().isSpace())
            edges.last() = line.cursorToX(int(end));
        for (qsizetype r = 0; r < laid.runs.size(); ++r) {
            LaidOutRun &run = laid.runs[r];
            run.x = edges[2 * r] * MmPerPx;
            run.width = edges[2 * r + 1] * MmPerPx - run.x;
        }
        out.lines.append(std::move(laid));
    }
    out.height = y * MmPerPx;
    return out;
}

} // namespace report::detail
