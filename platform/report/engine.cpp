#include "platform/report/engine.h"

#include "platform/report/exception.h"
#include "platform/report/expression.h"
#include "platform/report/textlayout_p.h"
#include "platform/rtl/formatters.h"

#include <QPainter>

#include <algorithm>

namespace report {

namespace {

using namespace detail;

constexpr double Epsilon = 0.01; // mm; below anything visible, above rounding noise
// Designs place objects on a pixel grid, so an object meant to sit right under another may overlap it
// by a few hundredths of a millimetre ("top 11.97" under "top 8, height 4"). Up to this much overlap
// still counts as "below" for moving down.
constexpr double StackTolerance = 0.1;

[[noreturn]] void cancelled()
{
    throw EReportError(QStringLiteral("Operación cancelada"));
}

class EngineContext : public ExpressionContext {
public:
    const QHash<QString, RowSource *> *sources = nullptr;
    const ValueCallback *callback = nullptr;
    QString date;
    QString time;
    int page = 0;
    int line = 0;

    QVariant value(const QString &name) const override
    {
        const auto is = [&name](const char *system) {
            return name.compare(QLatin1String(system), Qt::CaseInsensitive) == 0;
        };
        if (is("PAGE#") || is("PAGE"))
            return page;
        if (is("LINE#") || is("LINE"))
            return line;
        if (is("DATE"))
            return date;
        if (is("TIME"))
            return time;
        if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot > 0) {
            const QString set = name.left(dot).trimmed();
            if (RowSource *source = sources->value(set)) {
                QString field = name.mid(dot + 1).trimmed();
                if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"')))
                    field = field.mid(1, field.size() - 2);
                return source->value(field);
            }
        }
        if (*callback) {
            rtl::Variant result;
            (*callback)(name, result);
            return rtl::VarToStr(result);
        }
        return QString();
    }
};

// One printed band: its items relative to the band's top-left corner, fills first.
struct BandInstance {
    double height = 0;
    QVector<PageItem> items;
};

// The design of one band with what prepare() computes once: conditions, drawing order, resolved fonts.
struct PreparedBand {
    const Band *band = nullptr;
    qint16 index = 0;
    QVector<Condition> highlights; // per text object
    QVector<QString> families;     // per text object
    // Texts are numbered from 0 and pictures follow on after the last text; BandInfo's objects and
    // PageItem's object use the same numbering.
    QVector<int> order;            // object indexes (texts, then pictures) by design top
};

// An object already laid out in the current band. The difference between its final and its design
// bottom is how far it pushes objects below it.
struct Placed {
    QRectF design;
    double bottom = 0; // final
};

class Layouter {
public:
    Layouter(const ReportDefinition &definition, EngineContext &context, const Progress &progress)
        : m_def(definition), m_context(context), m_progress(progress)
    {
    }

    PreparedReport run()
    {
        m_out.name = m_def.name;
        m_out.paper = m_def.paper;
        m_out.margins = m_def.margins;
        for (qsizetype b = 0; b < m_def.bands.size(); ++b) {
            const Band &band = m_def.bands[b];
            BandInfo info{band.name, band.caption, band.type, band.height, {}};
            PreparedBand prepared;
            prepared.band = &band;
            prepared.index = qint16(b);
            for (const TextObject &text : band.texts) {
                info.objects.append({text.name, text.frame});
                prepared.highlights.append(Condition::parse(text.highlight.condition));
                prepared.families.append(resolveFamily(text.font.family));
            }
            for (const PictureObject &picture : band.pictures)
                info.objects.append({picture.name, picture.frame});
            for (int o = 0; o < info.objects.size(); ++o)
                prepared.order.append(o);
            std::stable_sort(prepared.order.begin(), prepared.order.end(),
                             [&info](int x, int y) { return info.objects[x].frame.top() < info.objects[y].frame.top(); });
            m_out.bands.append(info);
            m_bands.append(prepared);
        }
        // m_bands no longer grows from here on: pointers into it stay valid.
        for (const PreparedBand &band : std::as_const(m_bands)) {
            if (band.band->type == BandType::PageHeader && !m_header)
                m_header = &band;
            if (band.band->type == BandType::PageFooter && !m_footer)
                m_footer = &band;
        }

        newPage();
        int rows = 0;
        for (const PreparedBand &band : std::as_const(m_bands)) {
            if (band.band->type != BandType::MasterData)
                continue;
            RowSource *source = m_context.sources->value(band.band->dataSet);
            if (!source)
                throw EReportError(QStringLiteral("Conjunto de datos no asignado: %1").arg(band.band->dataSet));
            m_context.line = 0;
            for (source->first(); !source->eof(); source->next()) {
                ++m_context.line;
                place(band, layoutBand(band));
                if (m_progress && ++rows % 256 == 0 && !m_progress(rows, -1))
                    cancelled();
            }
        }
        return std::move(m_out);
    }

private:
    // Starts a page and prints its header and footer at once, leaving the space between them to
    // the data bands. With a 279.4 mm page, 10 mm margins, a 25 mm header and a 4 mm footer, data
    // runs from 35 to 265.4.
    void newPage()
    {
        m_out.pages.append(Page{});
        // Appending may move the pages in memory, so the pointer is taken again for each new page.
        m_page = &m_out.pages.last();
        // Set before the header and footer are laid out, so that PAGE# in them gives the new page.
        m_context.page = int(m_out.pages.size());
        const double left = m_def.margins.left();
        double top = m_def.margins.top();
        if (m_header) {
            const BandInstance header = layoutBand(*m_header);
            put(header.items, left, top);
            top += header.height;
        }
        double bottom = m_def.paper.height() - m_def.margins.bottom();
        if (m_footer) {
            // The footer is laid out before it is positioned: its final height decides where it
            // starts, so a growing footer extends upwards into the data area.
            const BandInstance footer = layoutBand(*m_footer);
            bottom -= footer.height;
            put(footer.items, left, bottom);
        }
        m_dataTop = m_cursor = top;
        m_dataBottom = bottom;
    }

    // Copies band-relative items to the current page. The baseline is stored as a position of its
    // own, so it has to move along with the rectangle.
    void put(const QVector<PageItem> &items, double dx, double dy)
    {
        for (PageItem item : items) {
            item.rect.translate(dx, dy);
            if (item.kind == ItemKind::Text)
                item.baseline += dy;
            m_page->items.append(std::move(item));
        }
    }

    // Prints a data band at the cursor, continuing it on following pages where it does not fit.
    void place(const PreparedBand &band, BandInstance instance)
    {
        const double left = m_def.margins.left();
        for (;;) {
            const double room = m_dataBottom - m_cursor;
            // True while the cursor is still at the top of the data area. Asking for another page
            // then would gain nothing and could loop forever, so the branches below print instead.
            const bool freshPage = m_cursor <= m_dataTop + Epsilon;
            if (instance.height <= room + Epsilon) {
                put(instance.items, left, m_cursor);
                m_cursor += instance.height;
                return;
            }
            if (!band.band->allowSplit) {
                if (!freshPage) {
                    newPage();
                    continue;
                }
                put(instance.items, left, m_cursor); // taller than a page: printed as far as it goes
                m_cursor += instance.height;
                return;
            }
            // Cut above the first text line or picture that does not fit; fills are divided.
            double cut = instance.height;
            // With 10 mm of room and lines at 1 to 4.5, 4.5 to 8 and 8 to 11.5, the third does not
            // fit and the cut is at 8.
            for (const PageItem &item : std::as_const(instance.items))
                if (item.kind != ItemKind::Rect && item.rect.bottom() > room + Epsilon)
                    cut = std::min(cut, item.rect.top());
            // What crosses the page end is a fill or blank space, so the cut can be at the page
            // end itself.
            if (cut >= instance.height)
                cut = room;
            // Nothing would stay on this page, because the first item already fails to fit or no
            // room is left. On a fresh page the rest is printed whole, past the data area.
            if (cut <= Epsilon) {
                if (!freshPage) {
                    newPage();
                    continue;
                }
                put(instance.items, left, m_cursor);
                m_cursor += instance.height;
                return;
            }
            QVector<PageItem> here, rest;
            for (const PageItem &item : std::as_const(instance.items)) {
                if (item.kind == ItemKind::Rect) {
                    if (item.rect.top() < room) {
                        PageItem part = item;
                        // The shading runs to the end of the room, not just to the cut: with room
                        // 10 and cut 8, a fill from 1 to 12.5 covers 1 to 10 here.
                        part.rect.setBottom(std::min(item.rect.bottom(), room));
                        here.append(part);
                    }
                    if (item.rect.bottom() > cut + Epsilon) {
                        PageItem part = item;
                        // The remainder is measured from the cut: the same fill continues from 0
                        // to 4.5 on the next page.
                        part.rect = QRectF(QPointF(item.rect.left(), std::max(item.rect.top(), cut) - cut),
                                           QPointF(item.rect.right(), item.rect.bottom() - cut));
                        rest.append(part);
                    }
                } else if (item.rect.top() < cut) {
                    // Starting above the cut means it fits, since the cut is no lower than the
                    // highest item that did not.
                    here.append(item);
                } else {
                    PageItem moved = item;
                    moved.rect.translate(0, -cut);
                    if (moved.kind == ItemKind::Text)
                        moved.baseline -= cut;
                    rest.append(moved);
                }
            }
            put(here, left, m_cursor);
            instance.items = std::move(rest);
            // What is left goes round the loop as a shorter band, so a long row can span several
            // pages. The cut was larger than Epsilon, so each split shrinks the height and the
            // loop ends.
            instance.height -= cut;
            newPage();
        }
    }

    BandInstance layoutBand(const PreparedBand &prepared)
    {
        const Band &band = *prepared.band;
        const int row = band.type == BandType::MasterData ? m_context.line : 0;
        const qsizetype textCount = band.texts.size();
        QVector<Placed> placed;
        QVector<PageItem> fills, items;

        for (int o : prepared.order) {
            const bool isText = o < textCount;
            const QRectF design = isText ? band.texts[o].frame : band.pictures[o - textCount].frame;
            const bool movesDown = isText ? band.texts[o].movesDown : band.pictures[o - textCount].movesDown;
            double top = design.top();
            if (movesDown) {
                double shift = 0;
                for (const Placed &above : std::as_const(placed))
                    if (above.design.bottom() <= design.top() + StackTolerance
                        && above.design.left() < design.right() - Epsilon && design.left() < above.design.right() - Epsilon)
                        shift = std::max(shift, above.bottom - above.design.bottom());
                top += shift;
            }
            PageItem base;
            base.band = prepared.index;
            base.object = qint16(o);
            base.row = row;
            double height = design.height();
            if (isText)
                height = layoutTextObject(prepared, o, QRectF(design.left(), top, design.width(), design.height()), base,
                                          fills, items);
            else
                layoutPicture(band.pictures[o - textCount], QRectF(design.left(), top, design.width(), height), base, items);
            placed.append({design, top + height});
        }

        BandInstance instance;
        instance.height = band.height;
        if (band.grows)
            for (const Placed &p : std::as_const(placed))
                instance.height = std::max(instance.height, p.bottom);
        instance.items = fills + items;
        return instance;
    }

    // Lays out one text object at `frame` (design size, final top); answers its final height.
    double layoutTextObject(const PreparedBand &prepared, int index, QRectF frame, const PageItem &base,
                            QVector<PageItem> &fills, QVector<PageItem> &items)
    {
        const TextObject &object = prepared.band->texts[index];
        QVector<StyledSegment> styled;
        for (const TextSegment &segment : expandTemplate(object.text, m_context)) {
            const quint8 flags = segment.pageNumber ? PageNumber : 0;
            if (object.allowTags)
                styled += parseEmphasis(segment.text, flags);
            else
                styled.append({segment.text, flags});
        }
        const QString &family = prepared.families[index];
        const double areaWidth = frame.width() - 2 * object.paddingX;
        const LaidOutText text = layoutText(styled, family, object.font.size, object.font.bold, areaWidth);
        const double contentHeight = text.height + 2 * object.paddingY;
        if (object.grows)
            frame.setHeight(std::max(frame.height(), contentHeight));

        double dy = object.paddingY;
        if (object.valign == VAlign::Center)
            dy = (frame.height() - text.height) / 2;
        else if (object.valign == VAlign::Bottom)
            dy = frame.height() - object.paddingY - text.height;

        if (object.highlight.active() && prepared.highlights[index].evaluate(m_context)) {
            PageItem fill = base;
            fill.kind = ItemKind::Rect;
            fill.rect = frame;
            fill.color = object.highlight.fill;
            fills.append(fill);
        }

        for (const LaidOutLine &line : text.lines) {
            double dx = object.paddingX;
            if (object.halign == HAlign::Right)
                dx += areaWidth - line.width;
            else if (object.halign == HAlign::Center)
                dx += (areaWidth - line.width) / 2;
            const double lineTop = frame.top() + dy + line.top;
            const qsizetype first = items.size();
            const auto addRun = [&](const QString &runText, double x, double width, quint8 flags,
                                    const QVector<ShapedGlyphs> &glyphs) {
                PageItem run = base;
                run.kind = ItemKind::Text;
                run.flags = flags;
                run.align = object.halign;
                run.rect = QRectF(frame.left() + dx + x, lineTop, width, line.height);
                run.baseline = lineTop + line.ascent;
                run.fontSize = object.font.size;
                run.fontFamily = family;
                run.text = runText;
                run.glyphs = glyphs;
                run.color = Qt::black;
                items.append(std::move(run));
            };
            for (const LaidOutRun &run : line.runs)
                addRun(run.text, run.x, run.width, run.flags, run.glyphs);
            if (items.size() == first) // an empty line still marks where the line ends
                addRun(QString(), 0, 0, object.font.bold ? Bold : 0, {});
            items.last().flags |= LineEnd | (line.hardBreak ? HardBreak : 0);
        }
        return frame.height();
    }

    void layoutPicture(const PictureObject &object, const QRectF &frame, const PageItem &base, QVector<PageItem> &items)
    {
        QImage image = object.image;
        // The data field replaces the design's own image even when it yields no picture; nothing
        // is printed then.
        if (!object.dataField.isEmpty())
            image = pictureFromValue(m_context.value(object.dataField));
        if (image.isNull() || frame.isEmpty())
            return;
        QSizeF size = image.size();
        QRectF target = frame;
        // Without centre the target is the whole frame, whatever the image's proportions. With it,
        // a square image in a 40 by 25 frame becomes 25 by 25 and starts 7.5 from the left.
        if (object.centre) {
            size.scale(frame.size(), Qt::KeepAspectRatio);
            target = QRectF(QPointF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2), size);
        }
        PageItem item = base;
        item.kind = ItemKind::Image;
        item.rect = target;
        item.image = image;
        items.append(std::move(item));
    }

    // Pictures arrive as image file bytes (a blob field) or as a QImage. The same logo comes back on
    // every page: decoding it once keeps one shared image, which the PDF then embeds once.
    QImage pictureFromValue(const QVariant &value)
    {
        if (value.typeId() == QMetaType::QImage)
            return opaque(value.value<QImage>());
        if (value.typeId() != QMetaType::QByteArray)
            return {};
        const QByteArray bytes = value.toByteArray();
        // Remembers just the last picture, so two pictures taking turns are decoded each time.
        // Bytes that cannot be decoded give a null image, which layoutPicture() skips.
        if (bytes != m_lastPictureBytes) {
            m_lastPictureBytes = bytes;
            m_lastPicture = opaque(QImage::fromData(bytes));
        }
        return m_lastPicture;
    }

    // The logo prints without transparency: transparent parts become white paper.
    static QImage opaque(const QImage &image)
    {
        if (image.isNull() || !image.hasAlphaChannel())
            return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
        QImage flat(image.size(), QImage::Format_RGB32);
        // A new QImage has undefined contents, so it is filled before the picture is blended over
        // it.
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        return flat;
    }

    const ReportDefinition &m_def;
    EngineContext &m_context;
    const Progress &m_progress;
    PreparedReport m_out;
    QVector<PreparedBand> m_bands;
    // Points into m_bands, like m_footer, and is set once that list is complete.
    const PreparedBand *m_header = nullptr;
    const PreparedBand *m_footer = nullptr;
    Page *m_page = nullptr;
    // Measured from the top edge of the paper; newPage() resets all three.
    double m_cursor = 0, m_dataTop = 0, m_dataBottom = 0;
    QByteArray m_lastPictureBytes;
    QImage m_lastPicture;
};

} // namespace

ReportEngine::ReportEngine(ReportDefinition definition) : m_definition(std::move(definition)) {}

void ReportEngine::setDataSource(const QString &name, RowSource *source)
{
    // Binding a name again replaces its earlier source.
    m_sources.insert(name, source);
}

// Leaves the engine itself unchanged but moves the position of the bound row sources, so two runs
// over the same sources must not overlap.
PreparedReport ReportEngine::prepare(const Progress &progress) const
{
    EngineContext context;
    context.sources = &m_sources;
    context.callback = &m_callback;
    // Read once, so date and time belong to the same instant and stay equal on every page.
    const rtl::TDateTime now = rtl::Now();
    context.date = rtl::DateToStr(now);
    context.time = rtl::TimeToStr(now);
    return Layouter(m_definition, context, progress).run();
}

} // namespace report
