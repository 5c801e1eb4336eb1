#pragma once
// The module's three objects, created by the load in this order and freed by the unload in the
// reverse order: the selection data module, the library data module and the process form.
//
// The selection data module and the process form live in their own folders (DNmActva/,
// UNmActva/), which also define the references DtmNmActva and FrmNmActva that their code uses;
// the library data module is shared by the product's process modules, so each module keeps its own
// reference to it, defined here.

#include "DNmActva/dtmnmactva.h"
#include "UGnLibre/dtmgnlibre.h"
#include "UNmActva/frmnmactva.h"

extern TDtmNmActva *DtmNmActva;
extern TDtmGnLibre *DtmGnLibre;
extern TFrmNmActva *FrmNmActva;
