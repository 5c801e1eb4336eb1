#pragma once
// Strict reading of one CBOR value held entirely in memory. Every accessor checks the type of the
// current item and raises EProtocolError with a Spanish description ("campo 'method': se esperaba un
// texto") instead of returning a default, so a decoder built on it never acts on malformed input.

#include <QByteArray>
#include <QCborStreamReader>
#include <QString>

namespace remote::detail {

class CborReader {
public:
    explicit CborReader(const QByteArray &data) : m_data(data), m_reader(data) {}

    [[noreturn]] void fail(const QString &detail) const;

    // Scalars: each reads the current item and moves past it. `what` names the item in errors.
    QString readText(const QString &what);
    QByteArray readBytes(const QString &what);
    // A byte string of stated length, moved past without copying: where its bytes lie in the
    // buffer. false, reading nothing, for a string in chunks (then readBytes).
    bool byteSpan(const QString &what, qsizetype &start, qsizetype &length);
    bool isText();
    bool isBytes();
    quint64 readUnsigned(const QString &what, quint64 max);
    qint64 readSigned(const QString &what, qint64 min, qint64 max);
    double readFloat(const QString &what);
    bool readBool(const QString &what);

    // Containers: enter, loop while hasNext(), then leave.
    void enterArray(const QString &what);
    void enterMap(const QString &what);
    bool hasNext();
    void leave();
    // Skips the current item, containers included (an unknown map entry).
    void skip();

    // The value read so far must be the whole buffer.
    void expectEnd();

private:
    void check();
    QString readString(const QString &what, bool text, QByteArray *bytes);

    QByteArray m_data;
    QCborStreamReader m_reader;
};

} // namespace remote::detail
