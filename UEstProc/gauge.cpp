#include "UEstProc/gauge.h"

#include <QPainter>
#include <algorithm>

QColor toQColor(TColor color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TGauge::TGauge(QWidget *parent) : QWidget(parent) {}

void TGauge::setMaxValue(int32_t value)
{
    if (value == m_maxValue)
        return;
    m_maxValue = value;
    m_progress = std::clamp(m_progress, 0, std::max(m_maxValue, 0));
    update();
}

void TGauge::setProgress(int32_t value)
{
    value = std::clamp(value, 0, std::max(m_maxValue, 0));
    if (value == m_progress)
        return;
    m_progress = value;
    update();
}

void TGauge::setForeColor(TColor color)
{
    if (color == m_foreColor)
        return;
    m_foreColor = color;
    update();
}

int TGauge::PercentDone() const
{
    if (m_maxValue <= 0)
        return 0;
    return int(int64_t(m_progress) * 100 / m_maxValue);
}

QSize TGauge::sizeHint() const
{
    return {200, 20};
}

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(inside, Qt::white);
    QRect done = inside;
    done.setWidth(m_maxValue > 0 ? int(int64_t(inside.width()) * m_progress / m_maxValue) : 0);
    const QColor fore = toQColor(m_foreColor);
    painter.fillRect(done, fore);
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    // The percentage is written twice, clipped to each part of the bar, so that it stays readable
    // where the bar runs under it whatever the colour (the ramp ends in dark red or black).
    const QString text = QString::number(PercentDone()) + QLatin1Char('%');
    painter.setClipRect(inside.adjusted(done.width(), 0, 0, 0));
    painter.drawText(inside, Qt::AlignCenter, text);
    painter.setClipRect(done);
    painter.setPen(fore.lightness() < 128 ? Qt::white : Qt::black);
    painter.drawText(inside, Qt::AlignCenter, text);
}
