// Includes a header of the one library its target links: this compiles.
#include "platform/rtl/variant.h"
