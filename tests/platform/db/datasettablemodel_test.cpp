// The table model a grid shows a dataset through.

#include "testutil.h"

#include "platform/db/datasettablemodel.h"

#include <memory>

using namespace dbtest;
using db::DataSetTableModel;
using db::TClientDataSet;

namespace {

// Checks the model a grid reads a dataset through: its headers, cell text, row counts and signals.
// SetUp loads the country rows and then connects two recorders, so `resets` and `rows` hold just
// what the test body causes. The tests change the dataset and then read the model, which has to
// follow without being told. Model rows count from 0, while the dataset's RecNo counts from 1.
class TableModelTest : public DbTest {
protected:
    void SetUp() override
    {
        ds.setData(countries());
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &DataSetTableModel::currentRowChanged, [this](int row) { rows.push_back(row); });
    }
    std::string cell(int row, int column, int role = Qt::DisplayRole)
    {
        return model.data(model.index(row, column), role).toString().toStdString();
    }
    TClientDataSet ds;
    // Declared after `ds`, so it is built on a finished dataset and destroyed before it.
    DataSetTableModel model{&ds};
    int resets = 0;
    std::vector<int> rows;
};

TEST_F(TableModelTest, HeadersAreTheDisplayLabels)
{
    ASSERT_EQ(model.columnCount(), 3);
    // countries() gives ind_pais no label, so its header falls back to the field name.
    const char *titles[] = {"Pais", "Nombre Pais", "ind_pais"};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString().toStdString(), titles[c]) << c;
    ds.FieldByName("ind_pais")->setDisplayLabel("Indicativo");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Indicativo");
    // The one reset comes from the label change; the load happened before the counter was
    // connected.
    EXPECT_EQ(resets, 1);
}

TEST_F(TableModelTest, CellsShowTheFieldsText)
{
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(cell(2, 1), "España");
    EXPECT_EQ(cell(2, 0), "34");
    EXPECT_EQ(cell(5, 0), ""); // null
    // Column 0 holds numbers and aligns right; column 1 holds text and aligns left.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_FALSE(model.data(model.index(6, 0)).isValid());
}

TEST_F(TableModelTest, FollowsEditsInsertsAndTheCursor)
{
    ds.setRecNo(2);
    ds.Edit();
    ds.FieldByName("nom_pais")->setAsString("Colombia (editando)");
    EXPECT_EQ(cell(1, 1), "Colombia (editando)"); // the edited row shows its new text before the post
    ds.Cancel();
    EXPECT_EQ(cell(1, 1), "Colombia");

    // Insert places the new record before the current one, so it takes row 1 and Colombia moves
    // down to row 2.
    ds.Insert();
    EXPECT_EQ(model.rowCount(), 7);
    ds.FieldByName("nom_pais")->setAsString("Perú");
    EXPECT_EQ(cell(1, 1), "Perú"); // the new record shows where it will be stored
    EXPECT_EQ(cell(2, 1), "Colombia");
    ds.Post();
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(cell(1, 1), "Perú");

    // Forget the rows signalled by the edits above, so that just the three moves below are
    // compared.
    rows.clear();
    ds.Next();
    ds.Next();
    ds.Last();
    // The post left the cursor on row 1, so the two Next calls give 2 and 3, and Last gives 6, the
    // last of seven rows.
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 6}));
    EXPECT_EQ(model.currentRow(), 6);
}

TEST_F(TableModelTest, FilterAndCloseReshapeTheRows)
{
    const int before = resets;
    ds.setFilter("cod_pais > 50");
    ds.setFiltered(true);
    // Codes 57 and 52 pass; 0, 34, 1 and the null do not.
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(1, 1), "México");
    ds.Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3); // the fields stay, for the headers
    EXPECT_GT(resets, before);
}

TEST(TableModelLifetime, ADestroyedDataSetLeavesAnEmptyModel)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->setData(countries());
    DataSetTableModel model(ds.get());
    EXPECT_EQ(model.rowCount(), 6);
    // The model still points at the dataset here and has to let go of it. Unlike after a Close,
    // the columns go too.
    ds.reset();
    EXPECT_EQ(model.dataSet(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);

    TClientDataSet other;
    other.setData(countries());
    // `other` is declared after the model, so it is destroyed first, again while attached.
    model.setDataSet(&other);
    EXPECT_EQ(model.rowCount(), 6);
}

} // namespace
