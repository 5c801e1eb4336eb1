#include "UGnLibre/dtmgnlibre.h"

TDtmGnLibre::TDtmGnLibre(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmGnLibre"));
    // The direct queries run on the data module's own connection until InicLog or InicBanderas
    // puts them all on the caller's.
    QryGnProgr.setConnection(&DBGnLibre);
    QryInsGnDloge.setConnection(&DBGnLibre);
    RegisterDirectQuery(&QryInsGnDloge);
}

TDtmGnLibre::~TDtmGnLibre() = default;
