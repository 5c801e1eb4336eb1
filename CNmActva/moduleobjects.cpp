#include "CNmActva/moduleobjects.h"

TDtmNmActva *DtmNmActva = nullptr;
TDtmGnLibre *DtmGnLibre = nullptr;
TFrmNmActva *FrmNmActva = nullptr;
