#pragma once
// The design of a band report: paper, bands in printing order and the objects inside each band.
// Positions and sizes are millimetres; an object's position is relative to its band's top-left corner.
// Texts are templates: "[...]" is replaced when the band prints (see expression.h for what may go
// between the brackets), and with allowTags the emphasis tags "<b>" and "</b>" switch bold on and off.

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

namespace report {

enum class HAlign : quint8 { Left, Center, Right };
enum class VAlign : quint8 { Top, Center, Bottom };

struct FontSpec {
    QString family = QStringLiteral("Arial"); // resolved to an installed metric-compatible face at print time
    double size = 8;                          // points
    bool bold = false;
};

// A fill applied to an object when `condition` (an expression, e.g. "(<LINE> MOD 2)<>0") is true.
struct Highlight {
    QString condition;
    QColor fill;
    bool active() const { return !condition.isEmpty(); }
};

struct TextObject {
    QString name;
    QRectF frame;
    QString text;
    FontSpec font;
    HAlign halign = HAlign::Left;
    VAlign valign = VAlign::Top;
    bool grows = false;     // the frame stretches to the height of its text (never shrinks)
    bool movesDown = false; // pushed down by whatever grew above it
    bool allowTags = false; // "<b>" / "</b>" are emphasis, not text
    Highlight highlight;
    double paddingX = 0.5;  // inner gap left and right
    double paddingY = 0.25; // inner gap top and bottom
};

// A picture taken from a data field (image file bytes or a QImage) or fixed in the design.
struct PictureObject {
    QString name;
    QRectF frame;
    QString dataField; // "DataSet.FIELD"; empty: `image` is used
    QImage image;
    bool centre = true; // scaled to fit keeping its proportions, centred in the frame
    bool movesDown = false;
};

enum class BandType : quint8 { PageHeader, MasterData, PageFooter };

struct Band {
    QString name;
    QString caption; // what a reader calls the band (the preview's outline shows it)
    BandType type = BandType::MasterData;
    double height = 0;
    bool grows = false;      // the band takes the height of its tallest object
    bool allowSplit = false; // a band taller than the space left is continued on the next page
    QString dataSet;         // MasterData: the data source iterated, one band per row
    QVector<TextObject> texts;
    QVector<PictureObject> pictures;
};

struct ReportDefinition {
    QString name;
    QSizeF paper{215.9, 279.4}; // US Letter, portrait
    QMarginsF margins{10, 10, 10, 10};
    QVector<Band> bands; // printing order; at most one page header and one page footer
};

} // namespace report
