#include "UEstProc/gauge.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(GaugeTest, PositionStaysWithinTheBar)
{
    struct Row {
        const char *name;
        int32_t max;
        int32_t progress;
        int32_t expected;
        int percent;
    };
    const Row rows[] = {
        {"inside", 40, 10, 10, 25}, {"above the maximum", 40, 50, 40, 100},
        {"negative", 40, -1, 0, 0}, {"percent truncated", 3, 2, 2, 66},
        {"empty bar", 0, 5, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TGauge gauge;
        gauge.setMaxValue(row.max);
        gauge.setProgress(row.progress);
        EXPECT_EQ(gauge.Progress(), row.expected);
        EXPECT_EQ(gauge.PercentDone(), row.percent);
    }

    TGauge gauge;
    gauge.setMaxValue(40);
    gauge.setProgress(30);
    gauge.setMaxValue(20);
    EXPECT_EQ(gauge.Progress(), 20);
}

TEST(GaugeTest, PaintsTheDonePartInTheForeColour)
{
    EXPECT_EQ(RGB(0x12, 0x34, 0x56), 0x563412);
    TGauge gauge;
    gauge.resize(200, 20);
    gauge.setMaxValue(4);
    gauge.setProgress(1);
    gauge.setForeColor(RGB(200, 100, 0));
    const QImage image = gauge.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 4), QColor(200, 100, 0)); // in the first quarter
    EXPECT_EQ(image.pixelColor(180, 4), QColor(Qt::white));  // beyond it
}

} // namespace
