#pragma once
// Symbols of libQantorHost.so that the host program and the process modules share. The library is
// built with default visibility, so this only documents intent where a declaration must be exported
// explicitly (globals and out-of-line members used across the library boundary).

#define QANTOR_HOST_EXPORT __attribute__((visibility("default")))
