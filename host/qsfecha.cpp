/*
 * Turns a press and click on the button into a picked date: mousePressEvent lets the form set the
 * text, pick parses it, asks the chooser or the calendar popup for a day, and writes the text back
 * before OnClick runs. The chooser is one static function shared by every button in the process.
 */
#include "host/qsfecha.h"

#include "host/application.h"
#include "platform/rtl/formatters.h"

#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
TQsFecha::Chooser &chooser()
{
    static TQsFecha::Chooser instance;
    return instance;
}
} // namespace

TQsFecha::TQsFecha(QWidget *parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus); // like a speed button: the focus stays on the edit beside it
    setText(QStringLiteral("..."));
    connect(this, &QAbstractButton::clicked, this, guarded([this] { pick(); }));
}

TQsFecha::Chooser TQsFecha::setChooser(Chooser replacement)
{
    // After the swap, replacement holds the former chooser, so a caller can put it back later with
    // another setChooser call.
    std::swap(chooser(), replacement);
    return replacement;
}

void TQsFecha::mousePressEvent(QMouseEvent *event)
{
    if (OnMouseDown) {
        const QPoint at = event->position().toPoint();
        Application->RunHandler([&] { OnMouseDown(this, event->button(), event->modifiers(), at.x(), at.y()); });
    }
    QToolButton::mousePressEvent(event);
}

void TQsFecha::pick()
{
    rtl::TDateTime initial = 0;
    // Text that does not parse as a date starts the choice at today.
    if (!rtl::TryStrToDate(m_fecha, initial))
        initial = rtl::Date();
    const std::optional<rtl::TDateTime> picked = chooser() ? chooser()(this, initial) : showCalendar(initial);
    if (!picked)
        return;
    m_fecha = rtl::DateToStr(*picked);
    if (OnClick)
        OnClick(this);
}

std::optional<rtl::TDateTime> TQsFecha::showCalendar(rtl::TDateTime initial)
{
    uint16_t year = 0, month = 0, day = 0;
    rtl::DecodeDate(initial, year, month, day);

    QDialog popup(this, Qt::Popup);
    auto *calendar = new QCalendarWidget(&popup);
    calendar->setSelectedDate(QDate(year, month, day));
    calendar->setGridVisible(true);
    auto *layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(calendar);
    connect(calendar, &QCalendarWidget::activated, &popup, &QDialog::accept);
    connect(calendar, &QCalendarWidget::clicked, &popup, &QDialog::accept);
    popup.move(mapToGlobal(QPoint(0, height())));
    // Blocks in a nested event loop until a day is chosen or the popup closes; the calendar
    // belongs to the popup and goes with it.
    if (popup.exec() != QDialog::Accepted)
        return std::nullopt;
    const QDate chosen = calendar->selectedDate();
    return rtl::EncodeDate(chosen.year(), chosen.month(), chosen.day());
}
