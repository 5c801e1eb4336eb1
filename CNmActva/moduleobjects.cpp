/*
 * Defines this module's own reference to the library data module, null until the load.
 */
#include "CNmActva/moduleobjects.h"

TDtmGnLibre *DtmGnLibre = nullptr;
