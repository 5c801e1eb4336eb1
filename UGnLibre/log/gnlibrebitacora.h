#pragma once
// TGnLibreBitacora: the process flags file with its numbered flag rows, the general sequence-number
// service and the process log entries written to the database log and to the in-memory error rows.

class TGnLibreBitacora {
public:
    TGnLibreBitacora();
    virtual ~TGnLibreBitacora();
};
