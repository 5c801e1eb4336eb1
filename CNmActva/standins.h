#pragma once
// Stand-ins for the selection data module and the process form while their folders are being
// written: the same class names, the same creation order and the same dependence on the base form
// (the form logs in when it is created), and nothing of the selection or the run.

#include "host/formaprocesos.h"

#include <QObject>

class TDtmNmActva : public QObject {
    Q_OBJECT
public:
    explicit TDtmNmActva(QObject *owner = nullptr) : QObject(owner) { setObjectName(QStringLiteral("DtmNmActva")); }
};

class TFrmNmActva : public TFrmFormaProcesos {
    Q_OBJECT
public:
    explicit TFrmNmActva(QWidget *parent = nullptr);
    void FormCreate(QObject *Sender) override;
};
