#pragma once
// Does a window read as designed? Every text a visible label, button, group box, tab, header
// section, edit or combo box shows fits the room the widget gives it, no toolbar hides commands in
// its overflow menu, and no two visible sibling widgets overlap. Used by the layout tests of every window of the program;
// header-only (Qt Widgets).
//
//   const QStringList faults = layoutcheck::faults(window);   // empty: nothing cut, nothing overlaps
//
// A widget counts as visible when it is shown and not wholly clipped by its parents (a button placed
// below its panel's visible height is not seen, so neither is checked). A label that elides its text
// (property "displayedText") is checked with the text it shows, and must then carry the whole text
// in its tool tip.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

namespace layoutcheck {

inline bool seen(const QWidget *widget)
{
    if (!widget->isVisible())
        return false;
    // The widget's rectangle clipped by each parent's, up to the window.
    QRect rect = widget->rect();
    for (const QWidget *w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        rect = rect.translated(w->pos()) & w->parentWidget()->rect();
        if (rect.isEmpty())
            return false;
    }
    return !rect.isEmpty();
}

// "PnlOkCancel/BitBtnAcepta (QPushButton)": the named ancestors and the widget, for the messages.
inline QString describe(const QWidget *widget)
{
    QStringList names;
    for (const QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (!w->objectName().isEmpty())
            names.prepend(w->objectName());
    return names.join(u'/') + QStringLiteral(" (") + QString::fromLatin1(widget->metaObject()->className()) + u')';
}

// The text as drawn: mnemonic ampersands removed ("&&" is one ampersand).
inline QString shown(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// Width and height a (possibly multi-line) text takes in `font`.
inline QSize textSize(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    int width = 0;
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return {width, int(lines.size()) * metrics.height()};
}

inline void checkFits(QStringList &faults, const QWidget *widget, const QString &what, const QString &text, QSize room)
{
    if (text.isEmpty())
        return;
    const QSize needed = textSize(widget->font(), text);
    if (needed.width() > room.width() || needed.height() > room.height())
        faults << QStringLiteral("%1: \"%2\" needs %3 x %4 px, has %5 x %6")
                      .arg(describe(widget) + what, text)
                      .arg(needed.width())
                      .arg(needed.height())
                      .arg(room.width())
                      .arg(room.height());
}

// A one-line text drawn centred in `room` (as a label draws it): do its glyphs, accents on
// capitals and descenders included, stay inside? The toolkit centres the line's ascent and descent;
// an accent may reach above the ascent.
inline void checkGlyphsInside(QStringList &faults, const QWidget *widget, const QString &text, const QRect &room,
                              Qt::Alignment alignment)
{
    if (text.isEmpty() || text.contains(u'\n'))
        return;
    const QFontMetrics metrics(widget->font());
    const int line = metrics.ascent() + metrics.descent();
    int baseline = room.top() + metrics.ascent();
    if (alignment & Qt::AlignVCenter)
        baseline += (room.height() - line) / 2;
    else if (alignment & Qt::AlignBottom)
        baseline += room.height() - line;
    const QRect glyphs = metrics.tightBoundingRect(text).translated(0, baseline);
    if (glyphs.top() < room.top() || glyphs.bottom() > room.bottom())
        faults << QStringLiteral("%1: \"%2\" is cut at the %3 (its glyphs span %4..%5, the label %6..%7)")
                      .arg(describe(widget), text,
                           glyphs.top() < room.top() ? QStringLiteral("top") : QStringLiteral("bottom"))
                      .arg(glyphs.top())
                      .arg(glyphs.bottom())
                      .arg(room.top())
                      .arg(room.bottom());
}

inline void checkLabel(QStringList &faults, const QLabel *label)
{
    if (label->wordWrap() || label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return;
    QString text = label->text();
    const QVariant displayed = label->property("displayedText");
    if (displayed.isValid()) {
        text = displayed.toString();
        if (text != label->text() && label->toolTip() != label->text())
            faults << describe(label) + QStringLiteral(": shows \"%1\" without the whole text in its tool tip").arg(text);
    }
    if (label->buddy())
        text = shown(text);
    const int margins = 2 * label->margin() + std::max(0, label->indent());
    checkFits(faults, label, QString(), text, label->contentsRect().size() - QSize(margins, 0));
    checkGlyphsInside(faults, label, text, label->contentsRect().adjusted(0, label->margin(), 0, -label->margin()),
                      label->alignment());
}

inline void checkPushButton(QStringList &faults, const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isFlat())
        option.features |= QStyleOptionButton::Flat;
    QSize room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).size();
    if (!option.icon.isNull())
        room.rwidth() -= option.iconSize.width() + 4; // the icon and its gap before the text
    checkFits(faults, button, QString(), shown(button->text()), room);
}

inline void checkButton(QStringList &faults, const QAbstractButton *button)
{
    if (auto *push = qobject_cast<const QPushButton *>(button))
        return checkPushButton(faults, push);
    if (auto *tool = qobject_cast<const QToolButton *>(button);
        tool && (tool->toolButtonStyle() == Qt::ToolButtonIconOnly || tool->text().isEmpty()))
        return;
    if (qobject_cast<const QToolButton *>(button) || qobject_cast<const QCheckBox *>(button)
        || qobject_cast<const QRadioButton *>(button)) {
        // The style's own measure of text, icon, indicator and padding.
        if (button->width() < button->sizeHint().width() || button->height() < button->fontMetrics().height())
            faults << describe(button)
                          + QStringLiteral(": \"%1\" needs %2 px, has %3")
                                .arg(shown(button->text()))
                                .arg(button->sizeHint().width())
                                .arg(button->width());
    }
}

inline void checkTabs(QStringList &faults, const QTabBar *bar)
{
    for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i))
            checkFits(faults, bar, QStringLiteral(" tab %1").arg(i), shown(bar->tabText(i)),
                      bar->tabRect(i).size() - QSize(8, 0));
}

inline void checkHeader(QStringList &faults, const QHeaderView *header)
{
    if (header->orientation() != Qt::Horizontal || !header->model())
        return;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const int hint = header->sectionSizeHint(i);
        if (header->sectionSize(i) < hint)
            faults << describe(header)
                          + QStringLiteral(": column %1 \"%2\" is %3 px, its title needs %4")
                                .arg(i)
                                .arg(header->model()->headerData(i, Qt::Horizontal).toString())
                                .arg(header->sectionSize(i))
                                .arg(hint);
    }
}

inline void checkEdit(QStringList &faults, const QLineEdit *edit)
{
    // The frame and the edit's own text margins (the style draws the text 2 px inside the frame).
    const int frame = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
    const QMargins margins = edit->textMargins();
    const QSize room = edit->size() - QSize(2 * frame + 4 + margins.left() + margins.right(), 2 * frame);
    checkFits(faults, edit, QString(), edit->displayText(), room);
}

inline void checkCombo(QStringList &faults, const QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    checkFits(faults, combo, QString(), combo->currentText(), field.size());
}

inline void checkText(QStringList &faults, const QWidget *widget)
{
    // A toolbar's overflow button: some of its commands do not show.
    if (widget->objectName() == u"qt_toolbar_ext_button") {
        faults << describe(widget) + QStringLiteral(": the toolbar hides commands it has no room for");
        return;
    }
    if (auto *label = qobject_cast<const QLabel *>(widget))
        checkLabel(faults, label);
    else if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        checkButton(faults, button);
    else if (auto *group = qobject_cast<const QGroupBox *>(widget))
        checkFits(faults, group, QStringLiteral(" title"), shown(group->title()), group->size() - QSize(16, 0));
    else if (auto *bar = qobject_cast<const QTabBar *>(widget))
        checkTabs(faults, bar);
    else if (auto *header = qobject_cast<const QHeaderView *>(widget))
        checkHeader(faults, header);
    else if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        checkEdit(faults, edit);
    else if (auto *combo = qobject_cast<const QComboBox *>(widget))
        checkCombo(faults, combo);
}

inline void checkTree(QStringList &faults, const QWidget *widget)
{
    checkText(faults, widget);
    QList<const QWidget *> children;
    for (const QObject *object : widget->children())
        if (object->isWidgetType()) {
            auto *child = static_cast<const QWidget *>(object);
            if (!child->isWindow() && seen(child))
                children << child;
        }
    for (qsizetype i = 0; i < children.size(); ++i)
        for (qsizetype j = i + 1; j < children.size(); ++j)
            if (children[i]->geometry().intersects(children[j]->geometry()))
                faults << QStringLiteral("%1 and %2 overlap").arg(describe(children[i]), describe(children[j]));
    for (const QWidget *child : std::as_const(children))
        checkTree(faults, child);
}

// Everything wrong with `window` as it is shown now; empty when every text fits and no siblings overlap.
inline QStringList faults(const QWidget *window)
{
    QStringList found;
    if (seen(window))
        checkTree(found, window);
    return found;
}

} // namespace layoutcheck
