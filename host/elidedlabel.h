#pragma once
// ElidedLabel: a one-line label that never asks for more room than it is given. When its text is
// wider than the label it shows the beginning followed by "…" and keeps the whole text in its tool
// tip (its tool tip is empty while the text fits); text() is always the whole text.

#include "host/hostexport.h"

#include <QLabel>

class QANTOR_HOST_EXPORT ElidedLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString displayedText READ displayedText)
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text as drawn now: text() when it fits, else its elided form.
    QString displayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateToolTip();
};
