#pragma once
// The module's three objects, created by the load in this order and freed by the unload in the
// reverse order: the selection data module, the library data module and the process form.
//
// The selection data module and the process form have folders of their own (DNmActva/, UNmActva/),
// which also declare the references DtmNmActva and FrmNmActva that their code uses. Until those
// folders exist, standins.h supplies classes of the same names (a bare data module and a bare
// process form over the base form) and moduleobjects.cpp the references; when they arrive this
// header includes their headers instead and the load stays as it is.

#include "CNmActva/standins.h"
#include "UGnLibre/dtmgnlibre.h"

extern TDtmNmActva *DtmNmActva;
extern TDtmGnLibre *DtmGnLibre;
extern TFrmNmActva *FrmNmActva;
