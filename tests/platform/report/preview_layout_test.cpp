// The preview window read as a user reads it: at its opening size and resized, every toolbar and
// navigation text fits and nothing overlaps.

#include "reportfixture.h"
#include "tests/layout/layoutcheck.h"

#include "platform/report/previewwindow.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace report;
using namespace reporttest;

namespace {

TEST(PreviewLayout, EveryTextFitsAndNothingOverlapsAtEverySize)
{
    PreviewWindow window(prepareErrorReport({{QStringLiteral("<b>C1</b>  error del cliente")}, {"del servidor"}}));
    window.show();
    QApplication::processEvents();
    const QSize opening = window.size();
    for (const QSize &size : {opening, opening + QSize(400, 200), window.minimumSizeHint()}) {
        window.resize(size);
        QApplication::processEvents();
        const QStringList found = layoutcheck::faults(&window);
        EXPECT_TRUE(found.isEmpty()) << size.width() << " x " << size.height() << ":\n" << found.join(u'\n').toStdString();
    }
}

TEST(PreviewLayout, ANarrowedLabelIsFound)
{
    PreviewWindow window(prepareErrorReport({}));
    window.show();
    QApplication::processEvents();
    // The untouched window must pass first, or the fault found at the end could not be put down to
    // the narrowed label.
    ASSERT_TRUE(layoutcheck::faults(&window).isEmpty());
    QLabel *label = nullptr;
    for (QLabel *candidate : window.findChildren<QLabel *>())
        if (layoutcheck::seen(candidate) && !candidate->text().isEmpty())
            label = candidate;
    ASSERT_NE(label, nullptr);
    // The minimum goes first, since a larger minimum would keep the label wide.
    label->setMinimumWidth(0);
    label->setMaximumWidth(label->fontMetrics().horizontalAdvance(label->text()) / 2);
    QApplication::processEvents();
    EXPECT_FALSE(layoutcheck::faults(&window).isEmpty()) << label->text().toStdString();
}

} // namespace
