#pragma once
// TGauge: the horizontal progress gauge of the statistics tab (the form's GgePorProc). It shows the
// part of the bar that Progress covers of MaxValue in the fore colour over a white background, with
// the percentage done written in the middle, like the platform's sample gauge control.
//
//     TGauge *gauge = new TGauge(tab);
//     gauge->setMaxValue(40);
//     gauge->setProgress(10);                  // a quarter of the bar, "25%"
//     gauge->setForeColor(RGB(255, 255, 0));   // yellow
//
// The position stays within 0..MaxValue: a larger one shows a full bar and reads back as MaxValue,
// a negative one as 0. Colours are the platform's colour values, red + green * 256 + blue * 65536.

#include <QColor>
#include <QWidget>
#include <cstdint>

// A colour value of the platform: red in the low byte, then green, then blue.
using TColor = int32_t;

// The colour of three components, each taken as its low 8 bits (as the platform's RGB does).
constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return TColor(red) | (TColor(green) << 8) | (TColor(blue) << 16);
}

// The Qt colour of a platform colour value (the high byte is ignored).
QColor toQColor(TColor color);

class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget *parent = nullptr);

    int32_t MaxValue() const { return m_maxValue; }
    // A position above the new maximum comes down to it. Default 100.
    void setMaxValue(int32_t value);
    int32_t Progress() const { return m_progress; }
    // Clamped to 0..MaxValue.
    void setProgress(int32_t value);
    TColor ForeColor() const { return m_foreColor; }
    void setForeColor(TColor color); // default black, as the platform's gauge
    // Progress as a whole percentage of MaxValue, truncated; 0 when MaxValue is 0.
    int PercentDone() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int32_t m_maxValue = 100;
    int32_t m_progress = 0;
    TColor m_foreColor = RGB(0, 0, 0);
};
