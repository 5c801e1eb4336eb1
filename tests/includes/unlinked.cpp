// Includes a header of qantor_db from a target that links qantor_rtl alone: the build refuses it.
#include "platform/db/dataset.h"
