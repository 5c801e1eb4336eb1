#include "UGnLibre/dtmgnlibre.h"

TDtmGnLibre::TDtmGnLibre(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmGnLibre"));
    // The log-row query is a direct query: on the data module's own connection until InicLog or
    // InicBanderas puts them all on the caller's.
    QryInsGnDloge.setConnection(&DBGnLibre);
    RegisterDirectQuery(&QryInsGnDloge);
}

TDtmGnLibre::~TDtmGnLibre() = default;
