// TLS between client and server with a throwaway self-signed certificate made for the test.

#include "platform/remote/errors.h"
#include "testservice.h"

#include <QFile>
#include <QSslSocket>

#include <cstdlib>

using namespace remote;
using namespace remotetest;
using rtl::Variant;

namespace {

class TlsTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        ASSERT_TRUE(m_files.isValid());
        m_cert = m_files.filePath(QStringLiteral("servidor.pem"));
        m_key = m_files.filePath(QStringLiteral("servidor.key"));
        const QString command =
            QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                           "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '%1' -out '%2' >/dev/null 2>&1")
                .arg(m_key, m_cert);
        if (std::system(command.toLocal8Bit().constData()) != 0 || !QFile::exists(m_cert))
            GTEST_SKIP() << "openssl could not make a certificate";
    }

    void startTls(const QString &caFile)
    {
        ServerOptions options = defaultOptions();
        options.certificateFile = m_cert;
        options.privateKeyFile = m_key;
        startServer(options, true, caFile);
    }

    QTemporaryDir m_files; // the certificate and its key
    QString m_cert;
    QString m_key;
};

TEST_F(TlsTest, CallsTravelEncryptedWhenTheCertificateIsTrusted)
{
    startTls(m_cert);
    auto c = open();
    QVector<Variant> args{Variant::arrayOf({"ADMIN", "secreto", int32_t(7)}), Variant::array({}),
                          Variant::oleStr(QString())};
    EXPECT_TRUE(sameVariant(c->call(QStringLiteral("Login"), args), int32_t(0)));
    EXPECT_TRUE(sameVariant(args[1], Variant::arrayOf({"ADMIN", int32_t(7)})));
    EXPECT_EQ(c->fetch(QStringLiteral("DtsPEspejo"), QStringLiteral("q"), {}), QByteArray("q|"));
}

TEST_F(TlsTest, UntrustedCertificateOrPlainClientIsRefused)
{
    startTls(QString()); // the registry names no certificate to trust
    TRemoteConnection c;
    c.setRegistryPath(registryPath());
    c.setServerGUID(kClassicGuid);
    c.setServerName(kClassicName);
    EXPECT_EQ(
        errorOf([&] { c.Open(); }),
        QStringLiteral(
            "Servidor %1: no se pudo conectar: fallo en la negociación TLS (The certificate is self-signed, and untrusted)")
            .arg(classicDescription()));

    // A client that speaks plain TCP to the TLS port gets no answer it could take for one.
    ObjectRegistry(registryPath())
        .registerServer({kClassicGuid, kClassicName, {QStringLiteral("127.0.0.1"), port(), false, QString()}});
    EXPECT_EQ(errorOf([&] { c.Open(); }),
              QStringLiteral("Servidor %1: el servidor cerró la conexión al conectar").arg(classicDescription()));

    // Neither attempt disturbed the server.
    ObjectRegistry(registryPath())
        .registerServer({kClassicGuid, kClassicName, {QStringLiteral("127.0.0.1"), port(), true, m_cert}});
    c.Open();
    QVector<Variant> args{int32_t(5)};
    EXPECT_TRUE(sameVariant(c.call(QStringLiteral("Echo"), args), int32_t(5)));
}

TEST_F(TlsTest, MissingKeyOrCertificateStopsTheServerFromStarting)
{
    ServerOptions options = defaultOptions();
    options.certificateFile = m_cert;
    Server onlyCert(m_service, options);
    EXPECT_EQ(errorOf([&] { onlyCert.start(); }), QStringLiteral("Para TLS hacen falta el certificado y la clave privada"));
    // Changed after onlyCert has been tried, so the second server gets past the check for two file
    // names and fails on the content of the key file.
    options.privateKeyFile = m_cert; // a certificate is no key
    Server wrongKey(m_service, options);
    EXPECT_EQ(errorOf([&] { wrongKey.start(); }),
              QStringLiteral("El archivo %1 no contiene una clave privada PEM sin contraseña").arg(m_cert));
    EXPECT_FALSE(wrongKey.isRunning());
}

} // namespace
