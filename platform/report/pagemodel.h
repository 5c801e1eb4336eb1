#pragma once
// A prepared report: pages of positioned items, everything already laid out, in millimetres from the
// sheet's top-left corner. The painter, the exports and the prepared-report file all work from this
// model alone, so a report opened from a file exports exactly like one just prepared.
//
// A text item is one run of one line: a piece of text in one font, drawn from its baseline. The runs
// of a line follow each other left to right; the last run of a line carries LineEnd, and HardBreak
// when the source text had a line break there (otherwise the line was wrapped).

#include "platform/report/definition.h"

#include <QColor>
#include <QRawFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

namespace report {

enum class ItemKind : quint8 { Text, Rect, Image };

enum ItemFlag : quint8 {
    Bold = 0x01,
    PageNumber = 0x02, // the run is the page number: word processors get a page field here
    LineEnd = 0x04,
    HardBreak = 0x08,
};

// One font's share of a text run as the layout shaped it: glyphs of `font`, each placed in pixels at
// 1200 dpi from the run's left end on its baseline.
struct ShapedGlyphs {
    QRawFont font;
    QVector<quint32> indexes;
    QVector<float> x;
    QVector<float> y; // empty when every glyph sits on the baseline
};

struct PageItem {
    ItemKind kind = ItemKind::Text;
    quint8 flags = 0;
    HAlign align = HAlign::Left; // of the text object the run belongs to
    qint16 band = -1;            // index into PreparedReport::bands
    qint16 object = -1;          // index into BandInfo::objects
    qint32 row = 0;              // line number within a data band, from 1; 0 in page bands
    QRectF rect;                 // text: the run's box (top of line to bottom of line)
    double baseline = 0;         // text only
    double fontSize = 0;         // text only, points
    QString fontFamily;          // text only
    QString text;                // text only
    // Text only: `text` as the layout shaped it. Drawing these spares shaping the text again; a
    // report loaded from a file has none (its fonts may differ from the machine that laid it out)
    // and draws `text`.
    QVector<ShapedGlyphs> glyphs;
    QColor color; // text: ink; rect: fill
    QImage image; // image only

    bool bold() const { return flags & Bold; }
};

struct Page {
    QVector<PageItem> items; // in painting order
};

// What the exports need to know of the design: band kinds and where each object was drawn.
struct ObjectInfo {
    QString name;
    QRectF frame; // design frame within the band
};

struct BandInfo {
    QString name;
    QString caption;
    BandType type = BandType::MasterData;
    double height = 0;
    QVector<ObjectInfo> objects;
};

struct PreparedReport {
    QString name;
    QSizeF paper{215.9, 279.4};
    QMarginsF margins{10, 10, 10, 10};
    QVector<BandInfo> bands;
    QVector<Page> pages;

    int pageCount() const { return int(pages.size()); }
    // Texts of a page's runs joined line by line ("\n" after each LineEnd): handy for find and tests.
    QString pageText(int page) const;

    // The prepared-report file: our own binary format (QDataStream, images stored once as PNG).
    // Raises EReportError when the file cannot be written or is not a prepared report.
    void save(const QString &path) const;
    static PreparedReport load(const QString &path);
};

// Compares what the file keeps; the glyphs only repeat the text.
bool operator==(const PageItem &a, const PageItem &b);

} // namespace report
