#pragma once
// Password hashes (argon2id through libsodium's crypto_pwhash_str) and generated passwords. The
// clear text lives only in the caller's variables and in libsodium's working memory.

#include <QByteArray>
#include <QString>

namespace server::passwords {

// An argon2id hash string with its salt and cost in it ("$argon2id$v=19$m=...").
QByteArray hash(const QString &password);
// True when `password` matches `hashText`; false for a wrong password or a malformed hash.
bool verify(const QByteArray &hashText, const QString &password);
// Spends the time of a verification without a stored hash, so that an unknown user is not told
// apart from a wrong password by the answer's delay.
void verifyNothing(const QString &password);
// The work of the verifications this thread ran so far: the memory (KiB) times the passes of each
// hash checked, as its parameters say. What tells an answer that cost less apart from the others.
qint64 workDone();
// A random password of `length` letters and digits (libsodium's generator; no look-alike characters).
QString generate(int length = 20);

} // namespace server::passwords
