#pragma once
// Line breaking of one text object: styled segments in, lines of positioned runs out (millimetres).
// Qt's text layout does the breaking and measuring on a fixed 1200 dpi device with design metrics,
// so the same text breaks the same way whatever it is later drawn on.

#include "platform/report/definition.h"

#include "platform/report/pagemodel.h"

#include <QFont>
#include <QString>
#include <QVector>

namespace report::detail {

// The resolution text is laid out at, and millimetres per pixel there.
constexpr int LayoutDpi = 1200;
constexpr double MmPerPx = 25.4 / LayoutDpi;

struct StyledSegment {
    QString text;
    quint8 flags = 0; // ItemFlag Bold / PageNumber
};

struct LaidOutRun {
    QString text;
    double x = 0; // from the left of the text area
    double width = 0;
    quint8 flags = 0;
    QVector<ShapedGlyphs> glyphs;
};

struct LaidOutLine {
    double top = 0; // from the top of the text area
    double height = 0;
    double ascent = 0;
    double width = 0; // without trailing blanks
    bool hardBreak = false;
    QVector<LaidOutRun> runs;
};

struct LaidOutText {
    QVector<LaidOutLine> lines;
    double height = 0;
};

// Splits text at the emphasis tags "<b>" and "</b>" (nesting counted; an unmatched "</b>" is ignored).
QVector<StyledSegment> parseEmphasis(const QString &text, quint8 baseFlags);

// The installed family used for `family`: Arial where present, otherwise Liberation Sans (its metric
// twin), otherwise the family as asked (fontconfig then substitutes).
QString resolveFamily(const QString &family);

// A font of `pointSize` points for measuring and drawing report text.
QFont reportFont(const QString &resolvedFamily, double pointSize, bool bold);

LaidOutText layoutText(const QVector<StyledSegment> &segments, const QString &resolvedFamily, double pointSize, bool bold,
                       double width);

} // namespace report::detail
