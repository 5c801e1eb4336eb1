// The platform's datasets feeding the error report: the client rows' 1024-character field and the
// company's logo blob, read through DataSetSource.

#include "reportfixture.h"

#include "platform/db/clientdataset.h"
#include "platform/report/datasetsource.h"

#include <gtest/gtest.h>

using namespace report;
using namespace reporttest;

namespace {

// Fills three client datasets, wraps each in a DataSetSource, binds them to the error report by
// name and checks the pages that prepare() lays out. The first holds two client errors, the second
// has a column but no rows, and the third is the single company row with name, tax number and
// logo. The engine is given the addresses of the sources, which in turn read the datasets, so the
// datasets are declared first and all of them live until the report is prepared.
TEST(DataSetSource, FeedsTheBandsAndTheHeaderFromDatasets)
{
    db::TClientDataSet errors;
    errors.FieldDefs().Add(QStringLiteral("TXT_ERRO"), db::TFieldType::ftString, 1024);
    errors.CreateDataSet();
    // The prefix is 10 characters long, tags and blank included, so 1990 more make 2000, well over
    // the field's 1024.
    const QString longText = QStringLiteral("<b>E1</b> ") + QString(1990, QLatin1Char('x'));
    ASSERT_EQ(longText.size(), 2000);
    for (const QString &text : {longText, QStringLiteral("segunda")}) {
        errors.Append();
        errors.FieldByName(QStringLiteral("TXT_ERRO"))->setAsString(text);
        errors.Post();
    }
    // The server rows are bound even though there are none, since a report with an unbound dataset
    // does not prepare.
    db::TClientDataSet empty;
    empty.FieldDefs().Add(QStringLiteral("TXT_ERRO"), db::TFieldType::ftMemo, 0);
    empty.CreateDataSet();
    db::TClientDataSet company;
    company.FieldDefs().Add(QStringLiteral("NOM_EMPR"), db::TFieldType::ftString, 100);
    company.FieldDefs().Add(QStringLiteral("NIT_EMPR"), db::TFieldType::ftString, 20);
    company.FieldDefs().Add(QStringLiteral("BMP_REPO"), db::TFieldType::ftBlob, 0);
    company.CreateDataSet();
    company.Append();
    company.FieldByName(QStringLiteral("NOM_EMPR"))->setAsString(QStringLiteral("Empresa de Prueba"));
    company.FieldByName(QStringLiteral("NIT_EMPR"))->setAsString(QStringLiteral("800.1"));
    company.FieldByName(QStringLiteral("BMP_REPO"))->setAsBytes(logoPng());
    company.Post();

    DataSetSource clientRows(errors), serverRows(empty), companyRow(company);
    ReportEngine engine(ErrorReport::definition());
    engine.setDataSource(QLatin1String(ErrorReport::ClientRows), &clientRows);
    engine.setDataSource(QLatin1String(ErrorReport::ServerRows), &serverRows);
    engine.setDataSource(QLatin1String(ErrorReport::Company), &companyRow);
    const PreparedReport report = engine.prepare();

    // The field keeps the first 1024 characters; the tags are then not text.
    const QString printed = joinedText(runsOfRow(report, 1, 1));
    // Of the 1024 characters kept, 10 are the prefix, which leaves 1024 - 10 = 1014 letters x.
    // Without its tags the prefix prints as "E1 ".
    EXPECT_EQ(printed, QStringLiteral("E1 ") + QString(1024 - 10, QLatin1Char('x')));
    EXPECT_EQ(joinedText(runsOfRow(report, 1, 2)), QStringLiteral("segunda"));
    EXPECT_TRUE(runsOfRow(report, 2, 1).isEmpty());
    const QString header = report.pageText(0);
    EXPECT_TRUE(header.contains(QStringLiteral("Empresa de Prueba")));
    EXPECT_TRUE(header.contains(QStringLiteral("NIT: 800.1")));
    const auto logo = std::find_if(report.pages[0].items.begin(), report.pages[0].items.end(),
                                   [](const PageItem &item) { return item.kind == ItemKind::Image; });
    // Stops the test when no image was found, because the next line dereferences the iterator.
    ASSERT_NE(logo, report.pages[0].items.end());
    EXPECT_EQ(logo->image.size(), QSize(300, 150));
}

} // namespace
