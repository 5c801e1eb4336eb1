#pragma once
// The identities under which clients activate the two editions of the server (class id, program id
// and, for the .NET edition, the public key token of its assembly).

namespace server {

// The classic edition: the application server itself.
inline constexpr const char *ClassicClassId = "{61C78352-B54E-4765-9554-FD05FF88E4AC}";
inline constexpr const char *ClassicProgramId = "QNmActva.QNmActvaDmr";

// The .NET edition: the local bridge that forwards to a classic server (bridgeservice.h).
inline constexpr const char *NetClassId = "{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}";
inline constexpr const char *NetProgramId = "QNmActvaBD.QNmActva";
inline constexpr const char *NetPublicKeyToken = "3b9d0e71a5c2f486";

} // namespace server
