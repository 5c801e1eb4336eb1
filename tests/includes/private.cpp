// Includes a private header of qantor_db from a target that links it: the build refuses it.
#include "platform/db/datapacket_p.h"
