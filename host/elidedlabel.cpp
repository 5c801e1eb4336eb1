#include "host/elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Plain text keeps the measured string and the drawn one the same; markup would be measured
    // with its tags.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString ElidedLabel::displayedText() const
{
    // A width of 100 with a margin of 3 leaves 94; a label narrower than its margins gives 0.
    const int room = std::max(0, contentsRect().width() - 2 * margin());
    if (fontMetrics().horizontalAdvance(text()) <= room)
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis: the label may shrink to that, whatever its text.
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    return {
        std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin()),
        full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), displayedText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        updateToolTip(); // the text may have changed since the last resize
    return QLabel::event(event);
}

void ElidedLabel::updateToolTip()
{
    setToolTip(displayedText() != text() ? text() : QString());
}
