#pragma once
// TDtmGnLibre: the general library data module that the product's process modules share. Its
// members are defined by area in the folders beside this file; calendar/ holds the calendar,
// stopwatch and number operations (TGnLibreCalendario), which need no window, database or server;
// log/ the process log, its cleanup on the application server and the error report (TGnLibreLog),
// and the flags file, sequence numbers and log entries (TGnLibreBitacora); data/ the data-access
// utilities (TGnLibreDatos).

#include "UGnLibre/calendar/gnlibrecalendario.h"
#include "UGnLibre/data/gnlibredatos.h"
#include "UGnLibre/log/gnlibrebitacora.h"
#include "UGnLibre/log/gnlibrelog.h"

#include <QObject>

class TDtmGnLibre : public QObject,
                    public TGnLibreCalendario,
                    public TGnLibreLog,
                    public TGnLibreDatos,
                    public TGnLibreBitacora {
    Q_OBJECT

public:
    // owner frees the data module with itself, as the application object does for the module's
    // data modules; without one the caller frees it.
    explicit TDtmGnLibre(QObject *owner = nullptr);
    ~TDtmGnLibre() override;

protected:
    // What the flags and log entries (TGnLibreBitacora) use of the other areas.
    TGnLibreLog &bitacoraLog() override { return *this; }
    const TGnLibreLog &bitacoraLog() const override { return *this; }
    sql::TADConnection &bitacoraConexion() override { return DBGnLibre; }
    void bitacoraReConsultar(sql::TADQuery &pQuery, const QVector<rtl::Variant> &pValores, bool pBoForzar) override
    {
        ReConsultar(&pQuery, pValores, pBoForzar);
    }
    bool bitacoraEsNumero(const rtl::Variant &pValor) const override { return EsNumero(pValor); }
    QString bitacoraFormatoNumero(const QString &pStPatron, const rtl::Variant &pValor) const override
    {
        return FormatFloatDef(pStPatron, pValor, 0);
    }
};
