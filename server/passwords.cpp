#include "server/passwords.h"

#include "platform/rtl/exception.h"

#include <QList>
#include <QSemaphore>
#include <sodium.h>

#include <mutex>

namespace server::passwords {

namespace {

// When the lambda throws, call_once leaves the flag unset, so the next call tries again.
void init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw rtl::Exception("No se pudo iniciar libsodium");
    });
}

// Each hash takes crypto_pwhash_MEMLIMIT_INTERACTIVE (64 MiB); many clients logging in at once
// must not add that up without bound.
QSemaphore &hashers()
{
    // Four permits of 64 MiB bound the hashing at 256 MiB; further callers wait.
    static QSemaphore semaphore(4);
    return semaphore;
}

// A UTF-8 copy of the password that is wiped when it goes.
struct SecretBytes {
    // Must stay unshared: data() in the destructor would detach from a copy and wipe only its own
    // buffer.
    QByteArray bytes;
    explicit SecretBytes(const QString &text) : bytes(text.toUtf8()) {}
    ~SecretBytes() { sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size())); }
};

thread_local qint64 t_workDone = 0;

// KiB times passes of an argon2 hash string ("$argon2id$v=19$m=65536,t=2,p=1$salt$hash"); 0 when it
// does not say.
qint64 workOf(const QByteArray &hashText)
{
    qint64 memory = 0, passes = 0;
    const QList<QByteArray> parts = hashText.split('$');
    if (parts.size() < 4)
        return 0;
    for (const QByteArray &parameter : parts.at(3).split(',')) {
        if (parameter.startsWith("m="))
            memory = parameter.mid(2).toLongLong();
        else if (parameter.startsWith("t="))
            passes = parameter.mid(2).toLongLong();
    }
    return memory * passes;
}

} // namespace

qint64 workDone()
{
    return t_workDone;
}

QByteArray hash(const QString &password)
{
    init();
    SecretBytes secret(password);
    char out[crypto_pwhash_STRBYTES];
    hashers().acquire();
    QSemaphoreReleaser releaser(hashers());
    if (crypto_pwhash_str(out, secret.bytes.constData(), static_cast<unsigned long long>(secret.bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw rtl::Exception("No hay memoria suficiente para calcular el resumen de la clave");
    return QByteArray(out);
}

bool verify(const QByteArray &hashText, const QString &password)
{
    init();
    if (hashText.isEmpty() || hashText.size() >= crypto_pwhash_STRBYTES)
        return false;
    SecretBytes secret(password);
    hashers().acquire();
    QSemaphoreReleaser releaser(hashers());
    t_workDone += workOf(hashText);
    return crypto_pwhash_str_verify(hashText.constData(), secret.bytes.constData(),
                                    static_cast<unsigned long long>(secret.bytes.size()))
           == 0;
}

void verifyNothing(const QString &password)
{
    static const QByteArray dummy = hash(generate());
    verify(dummy, password);
}

QString generate(int length)
{
    init();
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // Leaves out the terminating zero, so an index runs from 0 to 56.
    const uint32_t size = sizeof alphabet - 1;
    QString result;
    result.reserve(length);
    for (int i = 0; i < length; ++i)
        result += QChar(alphabet[randombytes_uniform(size)]);
    return result;
}

} // namespace server::passwords
