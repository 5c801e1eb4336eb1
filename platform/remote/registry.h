#pragma once
// The object registry: where each application-server class is served, as COM registration maps a
// class id (and its program id) to a server. It is an INI-like text file, one section per class id:
//
//   [{61C78352-B54E-4765-9554-FD05FF88E4AC}]
//   ProgID=QNmActva.QNmActvaDmr
//   Host=127.0.0.1
//   Port=5050
//   Tls=0
//   CaFile=/etc/qantor/servidor.pem     ; optional: certificates to trust for TLS besides the system's
//
// Lines are trimmed, ';' starts a comment line, section and key names ignore letter case, and of
// repeated keys the first one counts. Registering a class appends its section at the end (after
// dropping an older one), and a program id resolves to the last section that names it, so the latest
// registration wins as in COM. Servers register themselves (a server's --register option); the file
// is rewritten atomically under a lock file, so several servers may register at once.

#include <QString>
#include <QVector>

namespace remote {

struct Endpoint {
    QString host;
    quint16 port = 0;
    bool tls = false;
    QString caFile;

    QString toString() const; // "127.0.0.1:5050"
};

struct Registration {
    QString classId; // braces and upper case, as normalizedClassId gives it
    QString programId;
    Endpoint endpoint;
};

class ObjectRegistry {
public:
    // QANTOR_REGISTRY when set, else registry.ini in the user's configuration folder
    // (~/.config/qantor/registry.ini).
    static QString defaultPath();

    explicit ObjectRegistry(QString path = defaultPath());
    const QString &path() const { return m_path; }

    // Every well-formed registration, in file order. A missing file holds none.
    QVector<Registration> registrations() const;

    // ERegistryError "el servidor de aplicaciones no está inscrito en este equipo; … (clase {…})" /
    // "… (programa …)" when absent, or naming
    // the entry when its endpoint is malformed.
    Registration findByClassId(const QString &classId) const;
    Registration findByProgramId(const QString &programId) const;
    // What a connection activates: the class id when given, else the program id; a non-empty
    // computer name then replaces the host, as DCOM activation on a remote computer does.
    Registration resolve(const QString &classId, const QString &programId, const QString &computerName) const;

    // Adds or replaces the registration of its class id. ERegistryError for a malformed class id, an
    // empty host, port 0, or a file that cannot be written.
    void registerServer(const Registration &registration);
    // Removes the class id's section; false when it was not registered.
    bool unregisterServer(const QString &classId);

    // "{8-4-4-4-12 hexadecimal digits}", any letter case.
    static bool isClassId(const QString &text);
    static QString normalizedClassId(const QString &classId);

private:
    QString m_path;
};

} // namespace remote
