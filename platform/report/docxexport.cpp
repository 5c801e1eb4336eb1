#include "platform/report/export.h"

#include "platform/report/exception.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QXmlStreamWriter>

#include <zip.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <list>

namespace report {

namespace {

// XML namespaces are compared as plain strings by the reading program, so a single changed
// character makes it treat the elements as unknown.
const QString NsW = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString NsR = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString NsWp = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing");
const QString NsA = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/main");
const QString NsPic = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture");
// Prefix of the relationship types: the type's own word, such as "styles" or "image", is appended,
// which is why this one ends in a slash and NsR does not.
const QString RelBase = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

int twips(double mm)
{
    return int(std::lround(mm * 1440 / 25.4));
}
qint64 emu(double mm)
{
    return std::llround(mm * 36000);
}

// XML 1.0 has no place for most control characters; a report text may still carry them.
QString xmlText(const QString &text)
{
    // Proper surrogate pairs are copied whole, while a lone surrogate, a control character other
    // than tab, U+FFFE and U+FFFF are dropped. Line feeds go too, so a line break has to come from
    // an item's HardBreak flag, not from its text.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            // Takes the second half of the pair and steps past it, so the next turn does not see
            // it as a lone surrogate and drop it.
            out += text[++i];
        } else if (!c.isSurrogate() && (c.unicode() >= 0x20 || c == QLatin1Char('\t')) && c.unicode() < 0xFFFE) {
            out += c;
        }
    }
    return out;
}

// The family asked for in documents: word processors map Arial to their own metric twin.
QString documentFamily(const QString &family)
{
    return family == QLatin1String("Liberation Sans") ? QStringLiteral("Arial") : family;
}

// Everything one object printed, in order, across the pages it spans.
struct ObjectContent {
    // Index of the object within its band; it is compared with PageItem::object and used to look
    // up the object's frame.
    int object = -1;
    HAlign align = HAlign::Left;
    // Points into the pages of the report, so nothing here owns the items.
    QVector<const PageItem *> items;
};

// One printed row of a data band. A row is identified by band and row number together, since two
// bands may both have a row 0. An invalid fill, the default, means no shading.
struct RowContent {
    int band = -1;
    int row = 0;
    QColor fill;
    QVector<ObjectContent> objects;
};

class DocxWriter {
public:
    DocxWriter(const PreparedReport &report, const DocumentInfo &info) : m_report(report), m_info(info) {}

    // Gathers the rows, queues the parts and zips them. Progress is reported after each page with
    // its 1-based number and the page count; a false answer raises EReportError before any part is
    // built. An empty Progress is allowed and simply not called.
    void write(const QString &path, const Progress &progress)
    {
        const int header = bandOf(BandType::PageHeader);
        const int footer = bandOf(BandType::PageFooter);
        QVector<RowContent> rows;
        for (int p = 0; p < m_report.pageCount(); ++p) {
            collectRows(m_report.pages[p], rows);
            if (progress && !progress(p + 1, m_report.pageCount()))
                throw EReportError(QStringLiteral("Operación cancelada"));
        }

        add(QStringLiteral("[Content_Types].xml"), contentTypes());
        add(QStringLiteral("_rels/.rels"), packageRels());
        add(QStringLiteral("docProps/core.xml"), coreProperties());
        add(QStringLiteral("docProps/app.xml"), appProperties());
        add(QStringLiteral("word/_rels/document.xml.rels"), documentRels());
        add(QStringLiteral("word/styles.xml"), styles());
        add(QStringLiteral("word/document.xml"), document(rows, header, footer));
        // pageBand() fills m_headerImages and m_media as it writes, so it has to run before
        // imageRels() of the same list and before the loop over m_media. Swapping these lines
        // would give an empty relationship list and pictures that cannot be found. The footer
        // follows the same order.
        add(QStringLiteral("word/header1.xml"), pageBand(QStringLiteral("w:hdr"), header, m_headerImages));
        add(QStringLiteral("word/_rels/header1.xml.rels"), imageRels(m_headerImages));
        add(QStringLiteral("word/footer1.xml"), pageBand(QStringLiteral("w:ftr"), footer, m_footerImages));
        add(QStringLiteral("word/_rels/footer1.xml.rels"), imageRels(m_footerImages));
        // A picture used in both header and footer is in m_media once, so it is encoded and stored
        // once.
        for (const auto &[name, image] : m_media) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            add(QStringLiteral("word/media/") + name, png);
        }
        writeZip(path);
    }

private:
    // A picture as one part refers to it: the relationship id used in the drawing and the file it
    // leads to. Relationship ids are local to a part, so header and footer keep separate lists and
    // may both hold an rIdImage1.
    struct ImageRef {
        QString id;
        QString target;
    };

    // First band of the type, or -1. Callers take -1 as no such band: its height counts as 0 and
    // its part is written without objects.
    int bandOf(BandType type) const
    {
        for (int b = 0; b < m_report.bands.size(); ++b)
            if (m_report.bands[b].type == type)
                return b;
        return -1;
    }

    BandType typeOf(const PageItem &item) const
    {
        return item.band >= 0 && item.band < m_report.bands.size() ? m_report.bands[item.band].type : BandType::MasterData;
    }

    // Data-band items become rows; a row split over two pages continues where it left off.
    void collectRows(const Page &page, QVector<RowContent> &rows) const
    {
        for (const PageItem &item : page.items) {
            if (typeOf(item) != BandType::MasterData)
                continue;
            // Only the last row is compared, so the items of a row must follow one another. Header
            // and footer items are skipped above, so a row 7 that ends page 1 and goes on at the
            // top of page 2 still finds itself last and is extended, not started again.
            if (rows.isEmpty() || rows.last().band != item.band || rows.last().row != item.row)
                rows.append({item.band, item.row, {}, {}});
            RowContent &row = rows.last();
            // A rectangle prints nothing itself; its colour becomes the shading of all the row's
            // paragraphs, and a later rectangle in the same row replaces it.
            if (item.kind == ItemKind::Rect) {
                row.fill = item.color;
                continue;
            }
            // Objects are kept in the order they first printed, which becomes the order of their
            // paragraphs. The search also finds an object begun on the previous page, so its
            // remaining lines join the same paragraph.
            auto object = std::find_if(row.objects.begin(), row.objects.end(),
                                       [&](const ObjectContent &o) { return o.object == item.object; });
            if (object == row.objects.end()) {
                row.objects.append({item.object, item.align, {}});
                object = row.objects.end() - 1;
            }
            object->items.append(&item);
        }
    }

    // Frames a part: XML declaration marked standalone, whatever the body writes, then the end of
    // the document. The bodies write prefixed names such as "w:p" literally, so each root element
    // has to declare its prefixes itself.
    QByteArray xml(const std::function<void(QXmlStreamWriter &)> &body) const
    {
        QByteArray out;
        QXmlStreamWriter w(&out);
        w.writeStartDocument(QStringLiteral("1.0"), true);
        body(w);
        w.writeEndDocument();
        return out;
    }

    QByteArray contentTypes() const
    {
        return xml([&](QXmlStreamWriter &w) {
            w.writeStartElement(QStringLiteral("Types"));
            w.writeDefaultNamespace(QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types"));
            // Defaults give the type of a part by its file extension, and the overrides below take
            // precedence for a named part. Thus word/styles.xml is not taken for plain
            // application/xml, while all pictures are covered by the one png entry.
            const auto byExtension = [&](const char *extension, const char *type) {
                w.writeEmptyElement(QStringLiteral("Default"));
                w.writeAttribute(QStringLiteral("Extension"), QLatin1String(extension));
                w.writeAttribute(QStringLiteral("ContentType"), QLatin1String(type));
            };
            byExtension("rels", "application/vnd.openxmlformats-package.relationships+xml");
            byExtension("xml", "application/xml");
            byExtension("png", "image/png");
            // Part names here start with a slash, unlike the entry names passed to add(). A new
            // XML part needs an entry in both places.
            const auto part = [&](const char *name, const char *type) {
                w.writeEmptyElement(QStringLiteral("Override"));
                w.writeAttribute(QStringLiteral("PartName"), QLatin1String(name));
                w.writeAttribute(QStringLiteral("ContentType"), QLatin1String(type));
            };
            part("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
            part("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
            part("/word/header1.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml");
            part("/word/footer1.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml");
            part("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
            part("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
            w.writeEndElement();
        });
    }

    // The target is relative to the folder of the part that owns the relationships: the package
    // itself points to "word/document.xml", but the document points to "styles.xml", which lies
    // beside it. Ids must be unique within one list.
    static void relationship(QXmlStreamWriter &w, const QString &id, const QString &type, const QString &target)
    {
        w.writeEmptyElement(QStringLiteral("Relationship"));
        w.writeAttribute(QStringLiteral("Id"), id);
        w.writeAttribute(QStringLiteral("Type"), type);
        w.writeAttribute(QStringLiteral("Target"), target);
    }

    // Leaves the Relationships element open for the entries; the caller closes it.
    static void startRelationships(QXmlStreamWriter &w)
    {
        w.writeStartElement(QStringLiteral("Relationships"));
        w.writeDefaultNamespace(QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships"));
    }

    QByteArray packageRels() const
    {
        return xml([&](QXmlStreamWriter &w) {
            startRelationships(w);
            relationship(w, QStringLiteral("rId1"), RelBase + QStringLiteral("officeDocument"),
                         QStringLiteral("word/document.xml"));
            relationship(
                w, QStringLiteral("rId2"),
                QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"),
                QStringLiteral("docProps/core.xml"));
            relationship(w, QStringLiteral("rId3"), RelBase + QStringLiteral("extended-properties"),
                         QStringLiteral("docProps/app.xml"));
            w.writeEndElement();
        });
    }

    // The header and footer ids are repeated in the section properties written by document() and
    // must stay equal to them. Both parts are queued even when the report has no such band, so
    // these targets exist in either case.
    QByteArray documentRels() const
    {
        return xml([&](QXmlStreamWriter &w) {
            startRelationships(w);
            relationship(w, QStringLiteral("rIdStyles"), RelBase + QStringLiteral("styles"), QStringLiteral("styles.xml"));
            relationship(w, QStringLiteral("rIdHeader"), RelBase + QStringLiteral("header"), QStringLiteral("header1.xml"));
            relationship(w, QStringLiteral("rIdFooter"), RelBase + QStringLiteral("footer"), QStringLiteral("footer1.xml"));
            w.writeEndElement();
        });
    }

    // An empty list gives a Relationships element without entries, as happens for a header or
    // footer without pictures.
    QByteArray imageRels(const QVector<ImageRef> &images) const
    {
        return xml([&](QXmlStreamWriter &w) {
            startRelationships(w);
            for (const ImageRef &image : images)
                relationship(w, image.id, RelBase + QStringLiteral("image"), image.target);
            w.writeEndElement();
        });
    }

    QByteArray coreProperties() const
    {
        return xml([&](QXmlStreamWriter &w) {
            w.writeStartElement(QStringLiteral("cp:coreProperties"));
            w.writeNamespace(QStringLiteral("http://schemas.openxmlformats.org/package/2006/metadata/core-properties"),
                             QStringLiteral("cp"));
            w.writeNamespace(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("dc"));
            w.writeTextElement(QStringLiteral("dc:title"), xmlText(m_info.title));
            w.writeTextElement(QStringLiteral("dc:subject"), xmlText(m_info.subject));
            w.writeTextElement(QStringLiteral("dc:creator"), xmlText(m_info.author));
            w.writeEndElement();
        });
    }

    QByteArray appProperties() const
    {
        return xml([&](QXmlStreamWriter &w) {
            w.writeStartElement(QStringLiteral("Properties"));
            w.writeDefaultNamespace(
                QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"));
            w.writeTextElement(QStringLiteral("Application"), xmlText(m_info.creator));
            w.writeEndElement();
        });
    }

    // Holds document defaults only, no named styles. Each run states its own font and size, so
    // these values matter for empty paragraphs and for properties a run leaves out, such as the
    // East Asian font.
    QByteArray styles() const
    {
        return xml([&](QXmlStreamWriter &w) {
            startWordElement(w, QStringLiteral("w:styles"));
            w.writeStartElement(QStringLiteral("w:docDefaults"));
            w.writeStartElement(QStringLiteral("w:rPrDefault"));
            w.writeStartElement(QStringLiteral("w:rPr"));
            w.writeEmptyElement(QStringLiteral("w:rFonts"));
            for (const char *attribute : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"})
                w.writeAttribute(QLatin1String(attribute), QStringLiteral("Arial"));
            w.writeEmptyElement(QStringLiteral("w:sz"));
            // Font sizes are in half-points, so 16 means 8 points, the same as the default of
            // FontSpec.
            w.writeAttribute(QStringLiteral("w:val"), QStringLiteral("16"));
            w.writeEndElement();
            w.writeEndElement();
            w.writeStartElement(QStringLiteral("w:pPrDefault"));
            w.writeStartElement(QStringLiteral("w:pPr"));
            w.writeEmptyElement(QStringLiteral("w:spacing"));
            // Zero spacing by default leaves the space before set in paragraphProperties() as the
            // only gap between paragraphs.
            w.writeAttribute(QStringLiteral("w:before"), QStringLiteral("0"));
            w.writeAttribute(QStringLiteral("w:after"), QStringLiteral("0"));
            // With the "auto" rule the line height counts in 240ths of a line, so 240 is single
            // spacing.
            w.writeAttribute(QStringLiteral("w:line"), QStringLiteral("240"));
            w.writeAttribute(QStringLiteral("w:lineRule"), QStringLiteral("auto"));
            w.writeEndElement();
            w.writeEndElement();
            w.writeEndElement(); // docDefaults
            w.writeEndElement();
        });
    }

    // Opens the root of a word part and declares all the prefixes used anywhere below it. The
    // caller closes the element.
    static void startWordElement(QXmlStreamWriter &w, const QString &name)
    {
        w.writeStartElement(name);
        w.writeNamespace(NsW, QStringLiteral("w"));
        w.writeNamespace(NsR, QStringLiteral("r"));
        w.writeNamespace(NsWp, QStringLiteral("wp"));
        w.writeNamespace(NsA, QStringLiteral("a"));
        w.writeNamespace(NsPic, QStringLiteral("pic"));
    }

    // Writes one printed piece of text as a run with its own font, size and weight. An item with
    // nothing left after xmlText() writes nothing at all, not even the page field.
    static void writeRun(QXmlStreamWriter &w, const PageItem &item)
    {
        const QString text = xmlText(item.text);
        if (text.isEmpty())
            return;
        // Wraps the run in a PAGE field, so the word processor puts in the current page number;
        // the printed text is only the stored result, shown until the field is updated. This
        // matters because the header and footer are taken from page one alone.
        if (item.flags & PageNumber) {
            w.writeStartElement(QStringLiteral("w:fldSimple"));
            w.writeAttribute(QStringLiteral("w:instr"), QStringLiteral(" PAGE "));
        }
        w.writeStartElement(QStringLiteral("w:r"));
        w.writeStartElement(QStringLiteral("w:rPr"));
        w.writeEmptyElement(QStringLiteral("w:rFonts"));
        const QString family = documentFamily(item.fontFamily);
        w.writeAttribute(QStringLiteral("w:ascii"), family);
        w.writeAttribute(QStringLiteral("w:hAnsi"), family);
        w.writeAttribute(QStringLiteral("w:cs"), family);
        if (item.bold())
            w.writeEmptyElement(QStringLiteral("w:b"));
        // In half-points, rounded to the nearest: 8.5 points gives 17, and 8.3 points gives 16.6
        // and so 17 as well.
        const QString halfPoints = QString::number(std::lround(item.fontSize * 2));
        w.writeEmptyElement(QStringLiteral("w:sz"));
        w.writeAttribute(QStringLiteral("w:val"), halfPoints);
        w.writeEmptyElement(QStringLiteral("w:szCs"));
        w.writeAttribute(QStringLiteral("w:val"), halfPoints);
        w.writeEndElement(); // rPr
        w.writeStartElement(QStringLiteral("w:t"));
        // Without this, a word processor drops spaces at the start and end of the text, and words
        // divided between a bold and a plain run would stick together.
        w.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
        w.writeCharacters(text);
        w.writeEndElement();
        w.writeEndElement(); // r
        if (item.flags & PageNumber)
            w.writeEndElement();
    }

    // The runs of one object as one paragraph: wrapped lines flow on, line breaks of the text stay.
    static void writeRuns(QXmlStreamWriter &w, const QVector<const PageItem *> &items)
    {
        for (qsizetype i = 0; i < items.size(); ++i) {
            writeRun(w, *items[i]);
            if ((items[i]->flags & HardBreak) && i + 1 < items.size())
                w.writeEmptyElement(QStringLiteral("w:br"));
        }
    }

    // A paragraph's shading, alignment and placement: the space before it, the least height of its
    // lines (the band's or the object's height, as the page draws it) and its indentation from the
    // left of its cell, all in millimetres (0: none).
    static void paragraphProperties(QXmlStreamWriter &w, HAlign align, const QColor &fill, double spaceBefore,
                                    double lineHeight = 0, double indent = 0)
    {
        w.writeStartElement(QStringLiteral("w:pPr"));
        if (fill.isValid()) {
            w.writeEmptyElement(QStringLiteral("w:shd"));
            w.writeAttribute(QStringLiteral("w:val"), QStringLiteral("clear"));
            w.writeAttribute(QStringLiteral("w:color"), QStringLiteral("auto"));
            w.writeAttribute(QStringLiteral("w:fill"), fill.name(QColor::HexRgb).mid(1).toUpper());
        }
        if (spaceBefore > 0 || lineHeight > 0) {
            w.writeEmptyElement(QStringLiteral("w:spacing"));
            w.writeAttribute(QStringLiteral("w:before"), QString::number(twips(std::max(0.0, spaceBefore))));
            w.writeAttribute(QStringLiteral("w:after"), QStringLiteral("0"));
            if (lineHeight > 0) {
                w.writeAttribute(QStringLiteral("w:line"), QString::number(twips(lineHeight)));
                w.writeAttribute(QStringLiteral("w:lineRule"), QStringLiteral("atLeast"));
            }
        }
        if (indent > 0.01) {
            w.writeEmptyElement(QStringLiteral("w:ind"));
            w.writeAttribute(QStringLiteral("w:left"), QString::number(twips(indent)));
        }
        if (align != HAlign::Left) {
            w.writeEmptyElement(QStringLiteral("w:jc"));
            w.writeAttribute(QStringLiteral("w:val"),
                             align == HAlign::Right ? QStringLiteral("right") : QStringLiteral("center"));
        }
        w.writeEndElement();
    }

    QByteArray document(const QVector<RowContent> &rows, int header, int footer) const
    {
        return xml([&](QXmlStreamWriter &w) {
            startWordElement(w, QStringLiteral("w:document"));
            w.writeStartElement(QStringLiteral("w:body"));
            for (const RowContent &row : rows)
                for (const ObjectContent &object : row.objects) {
                    // The row's shading covers the band's whole height, as on the page: its line is
                    // at least as tall as the band, with no unshaded space before it.
                    const BandInfo &band = m_report.bands[row.band];
                    w.writeStartElement(QStringLiteral("w:p"));
                    paragraphProperties(w, object.align, row.fill, 0, band.height);
                    writeRuns(w, object.items);
                    w.writeEndElement();
                }
            if (rows.isEmpty())
                w.writeEmptyElement(QStringLiteral("w:p"));

            const double headerHeight = header >= 0 ? m_report.bands[header].height : 0;
            const double footerHeight = footer >= 0 ? m_report.bands[footer].height : 0;
            const QMarginsF &m = m_report.margins;
            w.writeStartElement(QStringLiteral("w:sectPr"));
            w.writeEmptyElement(QStringLiteral("w:headerReference"));
            w.writeAttribute(QStringLiteral("w:type"), QStringLiteral("default"));
            w.writeAttribute(QStringLiteral("r:id"), QStringLiteral("rIdHeader"));
            w.writeEmptyElement(QStringLiteral("w:footerReference"));
            w.writeAttribute(QStringLiteral("w:type"), QStringLiteral("default"));
            w.writeAttribute(QStringLiteral("r:id"), QStringLiteral("rIdFooter"));
            w.writeEmptyElement(QStringLiteral("w:pgSz"));
            w.writeAttribute(QStringLiteral("w:w"), QString::number(twips(m_report.paper.width())));
            w.writeAttribute(QStringLiteral("w:h"), QString::number(twips(m_report.paper.height())));
            w.writeEmptyElement(QStringLiteral("w:pgMar"));
            w.writeAttribute(QStringLiteral("w:top"), QString::number(twips(m.top() + headerHeight)));
            w.writeAttribute(QStringLiteral("w:right"), QString::number(twips(m.right())));
            w.writeAttribute(QStringLiteral("w:bottom"), QString::number(twips(m.bottom() + footerHeight)));
            w.writeAttribute(QStringLiteral("w:left"), QString::number(twips(m.left())));
            w.writeAttribute(QStringLiteral("w:header"), QString::number(twips(m.top())));
            w.writeAttribute(QStringLiteral("w:footer"), QString::number(twips(m.bottom())));
            w.writeAttribute(QStringLiteral("w:gutter"), QStringLiteral("0"));
            w.writeEndElement(); // sectPr
            w.writeEndElement(); // body
            w.writeEndElement(); // document
        });
    }

    // A page band as a borderless one-row table: objects whose frames overlap side by side share a
    // cell, stacked by their tops; the space between them becomes empty cells.
    QByteArray pageBand(const QString &root, int bandIndex, QVector<ImageRef> &images)
    {
        struct Column {
            double left, right;
            QVector<int> objects;
        };
        QVector<Column> columns;
        QHash<int, ObjectContent> content;
        if (bandIndex >= 0 && m_report.pageCount() > 0) {
            const BandInfo &band = m_report.bands[bandIndex];
            QVector<int> order;
            for (int o = 0; o < band.objects.size(); ++o)
                order.append(o);
            std::stable_sort(order.begin(), order.end(),
                             [&](int a, int b) { return band.objects[a].frame.left() < band.objects[b].frame.left(); });
            for (int o : order) {
                const QRectF &frame = band.objects[o].frame;
                if (!columns.isEmpty() && frame.left() < columns.last().right - 0.01) {
                    columns.last().right = std::max(columns.last().right, frame.right());
                    columns.last().objects.append(o);
                } else {
                    columns.append({frame.left(), frame.right(), {o}});
                }
            }
            for (Column &column : columns)
                std::stable_sort(column.objects.begin(), column.objects.end(),
                                 [&](int a, int b) { return band.objects[a].frame.top() < band.objects[b].frame.top(); });
            for (const PageItem &item : m_report.pages.first().items)
                if (item.band == bandIndex) {
                    ObjectContent &object = content[item.object];
                    object.object = item.object;
                    object.align = item.align;
                    object.items.append(&item);
                }
        }

        // Columns and the gaps before them, clipped to the printable width.
        const double printable = m_report.paper.width() - m_report.margins.left() - m_report.margins.right();
        QVector<std::pair<double, const Column *>> cells;
        double x = 0;
        for (const Column &column : std::as_const(columns)) {
            const double left = std::clamp(column.left, x, printable);
            const double right = std::clamp(column.right, left, printable);
            if (left - x > 0.01)
                cells.append({left - x, nullptr});
            if (right - left > 0.01)
                cells.append({right - left, &column});
            x = right;
        }
        if (printable - x > 0.01)
            cells.append({printable - x, nullptr});

        return xml([&](QXmlStreamWriter &w) {
            startWordElement(w, root);
            if (!cells.isEmpty()) {
                w.writeStartElement(QStringLiteral("w:tbl"));
                w.writeStartElement(QStringLiteral("w:tblPr"));
                w.writeEmptyElement(QStringLiteral("w:tblW"));
                w.writeAttribute(QStringLiteral("w:w"), QString::number(twips(printable)));
                w.writeAttribute(QStringLiteral("w:type"), QStringLiteral("dxa"));
                w.writeEmptyElement(QStringLiteral("w:tblLayout"));
                w.writeAttribute(QStringLiteral("w:type"), QStringLiteral("fixed"));
                w.writeStartElement(QStringLiteral("w:tblCellMar"));
                for (const char *side : {"w:left", "w:right"}) {
                    w.writeEmptyElement(QLatin1String(side));
                    w.writeAttribute(QStringLiteral("w:w"), QStringLiteral("0"));
                    w.writeAttribute(QStringLiteral("w:type"), QStringLiteral("dxa"));
                }
                w.writeEndElement();
                w.writeEndElement(); // tblPr
                w.writeStartElement(QStringLiteral("w:tblGrid"));
                for (const auto &cell : cells) {
                    w.writeEmptyElement(QStringLiteral("w:gridCol"));
                    w.writeAttribute(QStringLiteral("w:w"), QString::number(twips(cell.first)));
                }
                w.writeEndElement();
                w.writeStartElement(QStringLiteral("w:tr"));
                for (const auto &[width, column] : cells) {
                    w.writeStartElement(QStringLiteral("w:tc"));
                    w.writeStartElement(QStringLiteral("w:tcPr"));
                    w.writeEmptyElement(QStringLiteral("w:tcW"));
                    w.writeAttribute(QStringLiteral("w:w"), QString::number(twips(width)));
                    w.writeAttribute(QStringLiteral("w:type"), QStringLiteral("dxa"));
                    w.writeEndElement();
                    bool wrote = false;
                    // Stacked as on the page: each object below the one above it, from its own top, as
                    // tall as its frame, and as far from the cell's left as its frame.
                    double bottom = 0;
                    if (column)
                        for (int o : column->objects) {
                            const auto found = content.constFind(o);
                            if (found == content.constEnd())
                                continue;
                            const QRectF &frame = m_report.bands[bandIndex].objects[o].frame;
                            writeObject(w, *found, images, frame.top() - bottom, frame.height(),
                                        frame.left() - column->left);
                            bottom = std::max(bottom, frame.bottom());
                            wrote = true;
                        }
                    if (!wrote)
                        w.writeEmptyElement(QStringLiteral("w:p")); // a cell must hold a paragraph
                    w.writeEndElement();                            // tc
                }
                w.writeEndElement(); // tr
                w.writeEndElement(); // tbl
            }
            w.writeEmptyElement(QStringLiteral("w:p")); // a header or footer ends with a paragraph
            w.writeEndElement();
        });
    }

    void writeObject(QXmlStreamWriter &w, const ObjectContent &object, QVector<ImageRef> &images, double spaceBefore = 0,
                     double lineHeight = 0, double indent = 0)
    {
        const PageItem &first = *object.items.first();
        if (first.kind == ItemKind::Image) {
            w.writeStartElement(QStringLiteral("w:p"));
            paragraphProperties(w, HAlign::Center, QColor(), 0);
            writeDrawing(w, first, images);
            w.writeEndElement();
            return;
        }
        QVector<const PageItem *> texts;
        for (const PageItem *item : object.items)
            if (item->kind == ItemKind::Text)
                texts.append(item);
        w.writeStartElement(QStringLiteral("w:p"));
        paragraphProperties(w, object.align, QColor(), spaceBefore, lineHeight, indent);
        writeRuns(w, texts);
        w.writeEndElement();
    }

    // Writes a picture as an inline drawing and registers it twice: in m_media as a file of the
    // package, and in images as a relationship of the current part. Changing these is why it and
    // its callers are not const, unlike document().
    void writeDrawing(QXmlStreamWriter &w, const PageItem &item, QVector<ImageRef> &images)
    {
        // Copies of a QImage that share their data have the same cache key, so a logo repeated in
        // header and footer becomes one file. The same picture loaded twice has two keys and is
        // stored twice.
        QString name = m_mediaNames.value(item.image.cacheKey());
        if (name.isEmpty()) {
            name = QStringLiteral("image%1.png").arg(m_media.size() + 1);
            m_mediaNames.insert(item.image.cacheKey(), name);
            m_media.push_back({name, item.image});
        }
        const QString target = QStringLiteral("media/") + name;
        auto ref = std::find_if(images.begin(), images.end(), [&](const ImageRef &r) { return r.target == target; });
        if (ref == images.end()) {
            images.append({QStringLiteral("rIdImage%1").arg(images.size() + 1), target});
            // Appending may move the list's storage, so the iterator is taken afresh.
            ref = images.end() - 1;
        }
        // The size is stated twice, as the space taken in the line (wp:extent) and as the size of
        // the picture itself (a:ext), and the two must agree.
        const QString cx = QString::number(emu(item.rect.width()));
        const QString cy = QString::number(emu(item.rect.height()));
        // Counted over the whole document, since drawing ids should not repeat between header and
        // footer, even where both show the same file.
        const int id = ++m_drawingId;
        w.writeStartElement(QStringLiteral("w:r"));
        w.writeStartElement(QStringLiteral("w:drawing"));
        w.writeStartElement(QStringLiteral("wp:inline"));
        for (const char *distance : {"distT", "distB", "distL", "distR"})
            w.writeAttribute(QLatin1String(distance), QStringLiteral("0"));
        w.writeEmptyElement(QStringLiteral("wp:extent"));
        w.writeAttribute(QStringLiteral("cx"), cx);
        w.writeAttribute(QStringLiteral("cy"), cy);
        w.writeEmptyElement(QStringLiteral("wp:docPr"));
        w.writeAttribute(QStringLiteral("id"), QString::number(id));
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("Picture %1").arg(id));
        w.writeStartElement(QStringLiteral("wp:cNvGraphicFramePr"));
        w.writeEmptyElement(QStringLiteral("a:graphicFrameLocks"));
        w.writeAttribute(QStringLiteral("noChangeAspect"), QStringLiteral("1"));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("a:graphic"));
        w.writeStartElement(QStringLiteral("a:graphicData"));
        w.writeAttribute(QStringLiteral("uri"), NsPic);
        w.writeStartElement(QStringLiteral("pic:pic"));
        w.writeStartElement(QStringLiteral("pic:nvPicPr"));
        w.writeEmptyElement(QStringLiteral("pic:cNvPr"));
        w.writeAttribute(QStringLiteral("id"), QString::number(id));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeEmptyElement(QStringLiteral("pic:cNvPicPr"));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("pic:blipFill"));
        w.writeEmptyElement(QStringLiteral("a:blip"));
        // Looks the file up through the relationships of the part being written, so the id must
        // come from that part's own list.
        w.writeAttribute(QStringLiteral("r:embed"), ref->id);
        w.writeStartElement(QStringLiteral("a:stretch"));
        // The picture is stretched over the whole rectangle, so its proportions on paper are those
        // of item.rect.
        w.writeEmptyElement(QStringLiteral("a:fillRect"));
        w.writeEndElement();
        w.writeEndElement(); // blipFill
        w.writeStartElement(QStringLiteral("pic:spPr"));
        w.writeStartElement(QStringLiteral("a:xfrm"));
        w.writeEmptyElement(QStringLiteral("a:off"));
        w.writeAttribute(QStringLiteral("x"), QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("y"), QStringLiteral("0"));
        w.writeEmptyElement(QStringLiteral("a:ext"));
        w.writeAttribute(QStringLiteral("cx"), cx);
        w.writeAttribute(QStringLiteral("cy"), cy);
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("a:prstGeom"));
        w.writeAttribute(QStringLiteral("prst"), QStringLiteral("rect"));
        w.writeEmptyElement(QStringLiteral("a:avLst"));
        w.writeEndElement();
        w.writeEndElement(); // spPr
        w.writeEndElement(); // pic
        w.writeEndElement(); // graphicData
        w.writeEndElement(); // graphic
        w.writeEndElement(); // inline
        w.writeEndElement(); // drawing
        w.writeEndElement(); // r
    }

    void add(const QString &name, QByteArray data) { m_parts.push_back({name, std::move(data)}); }

    // Writes the queued parts in the order they were added, replacing an existing file. Any libzip
    // failure ends in EReportError with the path, after the archive has been discarded.
    void writeZip(const QString &path)
    {
        const auto failed = [&path]() { return EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path)); };
        int error = 0;
        zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!zip)
            throw failed();
        // libzip reads the buffers when the archive is closed: m_parts keeps them alive until then.
        for (const auto &[name, data] : m_parts) {
            // The final 0 tells libzip not to free the buffer, which still belongs to the
            // QByteArray in m_parts.
            zip_source_t *source = zip_source_buffer(zip, data.constData(), zip_uint64_t(data.size()), 0);
            if (!source || zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
                // The archive takes over the source only when zip_file_add succeeds; after a
                // failure it is still ours to free.
                if (source)
                    zip_source_free(source);
                zip_discard(zip);
                throw failed();
            }
        }
        // The file is really written here, so errors such as a full disk show up at this point. A
        // failed close leaves the archive open, hence the discard.
        if (zip_close(zip) != 0) {
            zip_discard(zip);
            throw failed();
        }
    }

    // Held by reference, like the document info: both must outlive the writer.
    const PreparedReport &m_report;
    const DocumentInfo &m_info;
    std::list<std::pair<QString, QByteArray>> m_parts;
    std::vector<std::pair<QString, QImage>> m_media;
    // File name in word/media by QImage::cacheKey(), so writeDrawing() can tell a picture that is
    // already in m_media.
    QHash<qint64, QString> m_mediaNames;
    QVector<ImageRef> m_headerImages, m_footerImages;
    int m_drawingId = 0;
};

} // namespace

// A fresh writer for each export, so no parts or picture numbers carry over. Cancelling and a file
// that cannot be written both reach the caller as EReportError.
void exportDocx(const PreparedReport &report, const QString &path, const DocumentInfo &info, const Progress &progress)
{
    DocxWriter(report, info).write(path, progress);
}

} // namespace report
