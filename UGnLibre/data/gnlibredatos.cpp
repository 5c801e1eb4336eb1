#include "UGnLibre/data/gnlibredatos.h"

TGnLibreDatos::TGnLibreDatos() = default;
TGnLibreDatos::~TGnLibreDatos() = default;
