#pragma once
// Identity of the application server this module talks to: the classic edition, reached on the
// session's server computer, and the .NET edition, which runs on the client's own computer.
// These arrays are the module's constant data: the W identity exports hand out their addresses.

namespace serveridentity {

inline constexpr char16_t ServerGUID[] = u"{61C78352-B54E-4765-9554-FD05FF88E4AC}";
inline constexpr char16_t ServerName[] = u"QNmActva.QNmActvaDmr";
inline constexpr char16_t ServerGUIDNet[] = u"{39DE3110-E7BA-4FA2-B919-81ADB5E389D5}";
inline constexpr char16_t ServerNameNet[] = u"QNmActvaBD.QNmActva";
inline constexpr char16_t PublicKeyToken[] = u"3b9d0e71a5c2f486";

} // namespace serveridentity
