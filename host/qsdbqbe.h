#pragma once
// TQSDBQbe: the query-by-example button of the process forms. Pressing it (re)opens its dataset:
// the dataset is closed, OnSetupParametros lets the form fill the dataset's parameters, and the
// dataset is opened, which fetches its rows. A failure anywhere is shown by the default error
// display and leaves the dataset closed.

#include "host/hostexport.h"

#include <QPushButton>
#include <functional>

namespace db {
class TDataSet;
}

class QANTOR_HOST_EXPORT TQSDBQbe : public QPushButton {
    Q_OBJECT
public:
    explicit TQSDBQbe(QWidget *parent = nullptr);

    void SetDataset(db::TDataSet *dataSet) { m_dataSet = dataSet; }
    db::TDataSet *Dataset() const { return m_dataSet; }

    // Runs before the dataset opens.
    std::function<void()> OnSetupParametros;

    // What a press does, without the error display: close, set up the parameters, open. Nothing
    // without a dataset.
    void Execute();

    int Tag = 0;

private:
    db::TDataSet *m_dataSet = nullptr;
};
