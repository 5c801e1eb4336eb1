#pragma once
// ProcessModule: one process module (a library such as libCNmActva.so) as the host drives it:
// loaded with dlopen, its exports resolved by name, a task opened with the load export and closed
// with the unload export.
//
//     ProcessModule module(path);              // ModuleError when the file or an export is missing
//     HWND form = module.load(taskHandle, login);  // whatever the module's load raises goes on
//     module.resize(width, height);            // CambiarTamano
//     module.unload();                         // QOpUnLoadDll
//
// The library stays mapped until the program ends: the module's classes registered themselves with
// Qt when it was loaded, and a new task of the same option reuses the loaded library.

#include "CNmActva/cnmactva.h"
#include "host/session.h"

#include <QString>
#include <stdexcept>

struct Login;

class ModuleError : public std::runtime_error {
public:
    explicit ModuleError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

class ProcessModule {
public:
    explicit ProcessModule(const QString &path);
    ProcessModule(const ProcessModule &) = delete;
    ProcessModule &operator=(const ProcessModule &) = delete;

    const QString &path() const { return m_path; }
    bool loaded() const { return m_loaded; }

    // QOpLoadDllW with the task window and the login; returns the process form's window handle.
    HWND load(HWND taskWindow, const Login &login);
    // CambiarTamano; nothing while no task is open.
    void resize(int width, int height);
    // QOpUnLoadDll; nothing while no task is open.
    void unload();

    // The first of: `explicitPath`, $QANTOR_MODULE, libCNmActva.so next to the executable, the
    // library where this build of the host was built beside it. Empty when none exists.
    static QString locate(const QString &explicitPath);

private:
    QString m_path;
    TQOpLoadDllW m_load = nullptr;
    TQOpUnLoadDll m_unload = nullptr;
    TCambiarTamano m_resize = nullptr;
    bool m_loaded = false;
};
