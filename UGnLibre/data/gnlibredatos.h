#pragma once
// TGnLibreDatos: the data-access utilities of the general library data module: parameterised
// requeries, political-division lookups, SQL statement utilities, output-file sequencing and the
// direct connection's session settings.

class TGnLibreDatos {
public:
    TGnLibreDatos();
    virtual ~TGnLibreDatos();
};
