#pragma once
// TQsFecha: the date-picker button beside a date edit. It holds the picked date as text (Fecha) in
// the user's short date format. Pressing the mouse on it runs OnMouseDown first, so the form can
// seed Fecha from its edit; the click then opens a calendar on that date and, once the user picks
// a day, stores its text in Fecha and runs OnClick. Dismissing the calendar runs nothing.

#include "host/hostexport.h"
#include "platform/rtl/datetime.h"

#include <QString>
#include <QToolButton>
#include <functional>
#include <optional>

class QANTOR_HOST_EXPORT TQsFecha : public QToolButton {
    Q_OBJECT
public:
    explicit TQsFecha(QWidget *parent = nullptr);

    QString Fecha() const { return m_fecha; }
    void setFecha(const QString &fecha) { m_fecha = fecha; }

    // Handlers get the sender; mouse-down also the button, the modifiers and the position.
    std::function<void(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)> OnMouseDown;
    std::function<void(QObject *Sender)> OnClick;

    // Chooses a day starting from `initial`; nothing when the user dismisses the calendar. The
    // default shows a calendar popup; tests and the host's scripted mode put their own answer.
    using Chooser = std::function<std::optional<rtl::TDateTime>(TQsFecha *picker, rtl::TDateTime initial)>;
    static Chooser setChooser(Chooser chooser); // returns the previous one; empty restores the popup

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void pick();
    std::optional<rtl::TDateTime> showCalendar(rtl::TDateTime initial);
    QString m_fecha;
};
