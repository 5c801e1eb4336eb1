#pragma once
// A process form with both data modules and no server: the form is built as the load builds it,
// but its creation handler (which logs in) is not run. Enough for the layout, the date edits, the
// pickers and the query parameters.

#include "DNmActva/dtmnmactva.h"
#include "UGnLibre/dtmgnlibre.h"
#include "UNmActva/frmnmactva.h"

#include "host/application.h"

#include <QSize>
#include <QString>
#include <gtest/gtest.h>
#include <ostream>

// Readable failures: texts, sizes and message boxes as they would be shown.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QSize &size, std::ostream *out)
{
    *out << size.width() << " x " << size.height();
}
inline void PrintTo(const MessageBoxCall &call, std::ostream *out)
{
    *out << "{caption \"" << call.caption.toStdString() << "\", text \"" << call.text.toStdString() << "\", icon "
         << int(call.icon) << ", flags " << call.flags << '}';
}

class DetachedForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        DtmNmActva = new TDtmNmActva;
        DtmGnLibre = new TDtmGnLibre;
        FrmNmActva = form = new TFrmNmActva;
    }
    void TearDown() override
    {
        delete form;
        delete DtmGnLibre;
        delete DtmNmActva;
        FrmNmActva = nullptr;
        DtmGnLibre = nullptr;
        DtmNmActva = nullptr;
    }

    TFrmNmActva *form = nullptr;
    MessageBoxCapture boxes;
};
