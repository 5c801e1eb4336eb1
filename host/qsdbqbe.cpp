/*
 * Reopens a dataset on click, through a plain pointer that is not owned and must be cleared before
 * the dataset dies.
 */
#include "host/qsdbqbe.h"

#include "host/application.h"
#include "platform/db/dataset.h"

TQSDBQbe::TQSDBQbe(QWidget *parent) : QPushButton(parent)
{
    setText(QStringLiteral("&Consultar"));
    connect(this, &QAbstractButton::clicked, this, guarded([this] { Execute(); }));
}

void TQSDBQbe::Execute()
{
    if (!m_dataSet)
        return;
    m_dataSet->Close();
    if (OnSetupParametros)
        OnSetupParametros();
    m_dataSet->Open();
}
