#pragma once
// TThLiquidador: the worker of one liquidation run. On its own thread, with its own apartment and
// its own remote-server connection, it logs in to the application server with the session's
// credentials and calls Procesar with the run values its owner handed over, keeping the result.
//
// The session protocol picks the server: exactly "DCOM" (letter case included) is the classic
// server on the computer gStParSrv; anything else is the .NET server on this computer, which first
// learns through Set_Appserver which protocol and computer it forwards to.
//
// Life: created suspended by its owner (the run controller), AsignarDatos, priority one step above
// normal, Start; Execute runs once; then Finished, and the owner (notified by Ended on its own
// thread) reads Resultado, Failed and FailureMessage and frees the object. It is never restarted.
// Every failure of the run is recorded with the prefix "Error en la ejecución del hilo de
// Liquidación: "; a refused login reads "Error en la ejecución del hilo de Liquidación: Error al
// iniciar sesión: " and the server's text. Resultado stays 0 on a failure.

#include "platform/rtl/thread.h"
#include "platform/rtl/variant.h"

#include <cstdint>

class SDCOMConnection;

class TThLiquidador : public rtl::TThread {
    Q_OBJECT
public:
    // create(pBoSusp): with pBoSusp true the thread runs only once started (the owner always asks
    // for that).
    explicit TThLiquidador(bool pBoSusp);
    ~TThLiquidador() override;

    // Keeps an OLE-compatible copy of the run values (texts become COM strings, arrays are copied
    // item by item); later changes to the caller's variant do not reach the run. Before Start.
    void AsignarDatos(const rtl::Variant &pVrDatos);

    // FInResultado: Procesar's result, converted to a 32-bit integer (0: no errors). 0 until the
    // thread has finished, and 0 when it failed.
    int32_t Resultado() const;
    // Whether the failure was the transport's (the server stopped answering, its connection was
    // lost or refused): the run's outcome is then unknown to this side. Read after the thread has
    // finished, as Resultado.
    bool ServidorPerdido() const { return FBoServidorPerdido; }

protected:
    void Execute() override;

private:
    SDCOMConnection *FDcomCnction = nullptr; // owned; exists only while Execute runs
    rtl::Variant FDataIn;
    int32_t FInResultado = 0;
    bool FBoServidorPerdido = false;
};
