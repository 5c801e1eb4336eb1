#pragma once
// A throwaway TLS identity for servers started by tests and benchmarks.

#include <QString>

namespace testsupport {

// A self-signed certificate for 127.0.0.1 and its key, written as cert.pem and key.pem in
// `folder` by the openssl program; false when it could not make them.
bool makeSelfSignedCertificate(const QString &folder, QString &cert, QString &key);

} // namespace testsupport
