#pragma once
// Failures of the remote layer. Each message is complete Spanish text; on the client it names the
// server and the call ("Servidor QNmActva.QNmActvaDmr (127.0.0.1:5050): tiempo de espera agotado en
// la llamada Procesar"), except EServerError, whose message is exactly the text the server sent.

#include "platform/rtl/exception.h"

namespace remote {

// Base of everything this layer raises.
class ERemoteError : public rtl::Exception {
public:
    using Exception::Exception;
};
// Bytes that are not a well-formed frame, request, reply or variant.
class EProtocolError : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};
// The transport failed: cannot connect, the peer closed, a socket or TLS error. The connection is
// closed afterwards.
class EConnectionError : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};
// A blocking wait ran out of time. The connection is closed afterwards.
class ETimeoutError : public EConnectionError {
public:
    using EConnectionError::EConnectionError;
};
// The server answered the call with an error; the message is the server's own text and the
// connection stays open.
class EServerError : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};
// A class id or program id that the object registry cannot resolve, or a registry file that cannot
// be read or written.
class ERegistryError : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};
// The connection is used in a way its contract forbids: from a thread other than the one that
// opened it, on a thread without apartment initialisation, or while closed.
class EUsageError : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};

} // namespace remote
