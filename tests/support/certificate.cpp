#include "tests/support/certificate.h"

#include <QDir>
#include <QProcess>

namespace testsupport {

bool makeSelfSignedCertificate(const QString &folder, QString &cert, QString &key)
{
    cert = QDir(folder).filePath("cert.pem");
    key = QDir(folder).filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
    return openssl.waitForFinished(30'000) && openssl.exitCode() == 0;
}

} // namespace testsupport
