#pragma once
// The session-resuming rule of a client connection that keeps a login: the host's connection to
// its application server and the .NET edition's forward connection to the classic server.
//
// A connection found closed is opened again, and when it had a session, logged in again with what
// the session's ProgramLogin sent, before the call. A call that breaks a connection that was open
// (EConnectionError: the server went away since the last call, or is going) is made once more on a
// new connection with the session; never when it timed out (ETimeoutError: the server may still be
// working on it, so the call is never sent twice), never without a session, and never once part of
// its answer has been passed on (a fetch in pieces). When the reopening itself fails for the
// connection, the call's own error is raised, not the reopening's.

#include "platform/remote/connection.h"
#include "platform/remote/errors.h"

#include <exception>

namespace remote {

// ProgramLogin again with the first argument the session's login sent. True when the server took
// it (it answers 0); otherwise false, with the server's text in `refusal`.
bool loginAgain(TRemoteConnection &connection, const rtl::Variant &login, QString &refusal);

// Runs `action` by the rule above. `wasOpen` is whether the connection was open before the call;
// `reopen` opens it and logs in again when `hasSession` (read when the call breaks); `handedOn`,
// when given, says whether part of the answer has been passed on.
template <typename Reopen, typename Action>
auto withResumedSession(bool wasOpen, const bool &hasSession, Reopen &&reopen, Action &&action,
                        const bool *handedOn = nullptr) -> decltype(action())
{
    if (!wasOpen)
        reopen();
    try {
        return action();
    } catch (const ETimeoutError &) {
        throw;
    } catch (const EConnectionError &) {
        if (!wasOpen || !hasSession || (handedOn && *handedOn))
            throw;
        const std::exception_ptr original = std::current_exception();
        try {
            reopen();
        } catch (const EConnectionError &) {
            std::rethrow_exception(original);
        }
        return action();
    }
}

} // namespace remote
