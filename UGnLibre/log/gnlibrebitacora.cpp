#include "UGnLibre/log/gnlibrebitacora.h"

TGnLibreBitacora::TGnLibreBitacora() = default;
TGnLibreBitacora::~TGnLibreBitacora() = default;
