#include "UEstProc/esttimer.h"

#include "UEstProc/gauge.h"
#include "UGnLibre/calendar/gnlibrecalendario.h"
#include "host/application.h"
#include "host/sclientdataset.h"
#include "platform/rtl/exception.h"

#include <QLabel>
#include <cmath>

TEstTimer *gEstTimer = nullptr;

namespace {

constexpr int kIntervaloMs = 20000; // one refresh of the timer every 20 seconds
constexpr unsigned kPausaMs = 1500; // pause after every refresh
const QString kProveedor = QStringLiteral("DtsPGnRgpro");

// The platform's Trim: drops every code unit up to the blank (controls included) at both ends, and
// nothing else, unlike QString::trimmed, which also drops Unicode spaces.
QString trimBlanks(const QString &text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

// A colour component kept as a double: its integer part, of which RGB keeps the low 8 bits.
uint8_t component(double value)
{
    return static_cast<uint8_t>(static_cast<int64_t>(std::trunc(value)));
}

} // namespace

TEstTimer::TEstTimer()
{
    QTimer *timer = nullptr;
    Application->CreateForm(timer);
    timer->setInterval(kIntervaloMs);
    QObject::connect(timer, &QTimer::timeout, timer, guarded([this, timer] { TimerActualizar(timer); }));
    FTimer = timer;

    FCdsGnRgpro = new SClientDataSet();
    FCdsGnRgpro->Params().Clear();
}

TEstTimer::~TEstTimer()
{
    Application->FreeComponent(FTimer.data());
    delete FCdsGnRgpro;
}

void TEstTimer::ActEstado()
{
    FCdsGnRgpro->Close();
    FCdsGnRgpro->setRemoteServer(FDComCnction);
    FCdsGnRgpro->setProviderName(kProveedor);
    db::TParams &params = FCdsGnRgpro->Params();
    if (params.Count() == 0) {
        params.CreateParam(db::TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"), db::ptInput);
        params.CreateParam(db::TFieldType::ftInteger, QStringLiteral("PIN_RMT_IPRO"), db::ptInput);
        params.CreateParam(db::TFieldType::ftString, QStringLiteral("PST_COD_PROG"), db::ptInput);
        params.CreateParam(db::TFieldType::ftString, QStringLiteral("PST_COD_USUA"), db::ptInput);
    }
    // The server takes the missing program and user as any: the record is found by company and
    // process number alone.
    params.ParamByName(QStringLiteral("PSM_COD_EMPR"))->setAsSmallInt(FCodEmpr);
    params.ParamByName(QStringLiteral("PIN_RMT_IPRO"))->setAsInteger(FInSessionID);
    FCdsGnRgpro->Open();

    db::TField *nroRegi = FCdsGnRgpro->FieldByName(QStringLiteral("NRO_REGI"));
    if (nroRegi->AsInteger() != 0) {
        db::TField *codEmpl = FCdsGnRgpro->FieldByName(QStringLiteral("COD_EMPL"));
        FLblInfo->setText(codEmpl->AsString() + u' '
                          + trimBlanks(FCdsGnRgpro->FieldByName(QStringLiteral("NOM_EMPL"))->AsString()));
        // The start is the server's moment, the end the local one: a skew between the two clocks
        // shows in the text.
        const rtl::TDateTime ahora = rtl::Now();
        FLblTiempo->setText(TGnLibreCalendario().TimeEllapsed(FDtHorInic, ahora));
        if (FLblRestante)
            FLblRestante->setText(TiempoRestante(nroRegi->AsInteger(), FCantRegis, ahora - FDtHorInic));
        FBarra->setProgress(nroRegi->AsInteger());
        FLblItemActual->setText(nroRegi->AsString() + QStringLiteral(" de ") + QString::number(FCantRegis));

        // One step per refresh, not in proportion to the progress: red grows while at most half is
        // done, then green fades.
        if (double(FBarra->Progress()) / double(FBarra->MaxValue()) > 0.5) {
            FColorVerde = FColorVerde - FPasosDeColor;
            if (FColorVerde < 0)
                FColorVerde = 0;
        } else {
            FColorRojo = FColorRojo + FPasosDeColor;
            if (FColorRojo > 255)
                FColorRojo = 255;
        }
        FBarra->setForeColor(RGB(component(FColorRojo), component(FColorVerde), 0));

        FBarra->repaint();
        Application->ProcessMessages();
        FCodEmpl = codEmpl->AsFloat();
    }
    rtl::Sleep(kPausaMs);
}

void TEstTimer::TimerActualizar(QObject *)
{
    ActEstado();
}

void InicEstadisticas(TGauge *Barra, int32_t CantRegis, QLabel *LblInfo, QLabel *LblTiempo, QLabel *LblItemActual,
                      QLabel *LblRestante)
{
    if (!gEstTimer)
        gEstTimer = new TEstTimer();
    TEstTimer &monitor = *gEstTimer;

    monitor.FCantRegis = CantRegis;
    monitor.FBarra = Barra;
    monitor.FLblInfo = LblInfo;
    monitor.FLblTiempo = LblTiempo;
    monitor.FLblItemActual = LblItemActual;
    monitor.FLblRestante = LblRestante;

    LblInfo->setText(QString());
    if (LblRestante)
        LblRestante->setText(QString());
    LblTiempo->setText(QStringLiteral("0D:0H:0M:0S"));
    LblItemActual->setText(QStringLiteral("0 de ") + QString::number(CantRegis));

    monitor.FCodEmpl = 0;
    Barra->setMaxValue(CantRegis);
    Barra->setProgress(0);

    monitor.FColorRojo = 0;
    monitor.FColorVerde = 255;
    Barra->setForeColor(RGB(component(monitor.FColorRojo), component(monitor.FColorVerde), 0));

    // 255 / (count / 2): the ramp is two halves of 255 steps' worth each.
    const double mitad = double(CantRegis) / 2;
    if (mitad == 0)
        throw rtl::EZeroDivide(QStringLiteral("Floating point division by zero"));
    monitor.FPasosDeColor = 255 / mitad;
}

void RefrescarEstadisticas(SDCOMConnection *Cnx, int16_t CodEmpr, int32_t SessionID, TGauge *Barra, QLabel *LblInfo,
                           QLabel *LblTiempo, QLabel *LblItemActual, rtl::TDateTime DtHorInic, QLabel *LblRestante)
{
    if (!gEstTimer)
        return;
    TEstTimer &monitor = *gEstTimer;

    monitor.FDComCnction = Cnx;
    monitor.FCodEmpr = CodEmpr;
    monitor.FInSessionID = SessionID;
    monitor.FBarra = Barra;
    monitor.FLblInfo = LblInfo;
    monitor.FLblTiempo = LblTiempo;
    monitor.FLblItemActual = LblItemActual;
    if (LblRestante)
        monitor.FLblRestante = LblRestante;
    monitor.FDtHorInic = DtHorInic;

    // Stopping and starting again gives the interval a fresh 20 seconds from this refresh; a failed
    // refresh leaves the timer stopped.
    if (monitor.FTimer)
        monitor.FTimer->stop();
    monitor.ActEstado();
    if (monitor.FTimer)
        monitor.FTimer->start();
}

QString TiempoRestante(int32_t Procesados, int32_t Total, rtl::TDateTime Transcurrido)
{
    if (Procesados <= 0 || Procesados >= Total || !(Transcurrido >= 0))
        return QString();
    // To the nearest second, half a millisecond over it, so that the text's own truncation of the
    // milliseconds never takes a second off a span that is not exactly representable.
    const double segundos = std::round(Transcurrido * 86400.0 * double(Total - Procesados) / double(Procesados));
    return TGnLibreCalendario().TimeEllapsed(0, (segundos + 0.0005) / 86400.0);
}

void releaseEstTimer()
{
    delete gEstTimer;
    gEstTimer = nullptr;
}
