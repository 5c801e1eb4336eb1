#include "hostapp/processmodule.h"

#include "hostapp/login.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <dlfcn.h>

namespace {

const QString ModuleFile = QStringLiteral("libCNmActva.so");

// The cast cannot check the signature: F has to match the exported function exactly, or the call
// goes wrong at run time.
template <typename F>
F resolve(void *handle, const char *name, const QString &path)
{
    void *symbol = dlsym(handle, name);
    if (!symbol)
        throw ModuleError(QStringLiteral("El módulo %1 no tiene la función %2.").arg(path, QString::fromLatin1(name)));
    return reinterpret_cast<F>(symbol);
}

} // namespace

ProcessModule::ProcessModule(const QString &path) : m_path(path)
{
    // RTLD_NODELETE: the library stays mapped even if someone closes it (see the header).
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        throw ModuleError(QStringLiteral("No se pudo cargar el módulo %1: %2").arg(path, QString::fromLocal8Bit(dlerror())));
    // All three are looked up at once, so a library lacking one fails here and not in the middle
    // of a task.
    m_load = resolve<TQOpLoadDllW>(handle, "QOpLoadDllW", path);
    m_unload = resolve<TQOpUnLoadDll>(handle, "QOpUnLoadDll", path);
    m_resize = resolve<TCambiarTamano>(handle, "CambiarTamano", path);
}

HWND ProcessModule::load(HWND taskWindow, const Login &login)
{
    // The texts must outlive the call only; utf16() of these locals does.
    const QString texts[] = {login.protocol, login.alias,       login.computer,
                             login.user,     login.password,    QString::number(login.company),
                             login.extra,    login.versionFecha};
    try {
        auto w = [&](int i) { return reinterpret_cast<const char16_t *>(texts[i].utf16()); };
        const HWND form = m_load(taskWindow, w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7));
        m_loaded = true;
        return form;
    } catch (...) {
        // A failed load leaves the objects it created before the failure; the unload frees them.
        m_unload();
        throw;
    }
}

void ProcessModule::resize(int width, int height)
{
    if (m_loaded)
        m_resize(width, height);
}

void ProcessModule::unload()
{
    if (!m_loaded)
        return;
    // Cleared first, so a nested or repeated call cannot free the module's objects twice.
    m_loaded = false;
    m_unload();
}

// The first source that answers wins: argument, environment, the program's directory, then the
// build path. The first two are returned without looking for the file, so a wrong path shows up
// when the library is opened; an empty result means nothing was found.
QString ProcessModule::locate(const QString &explicitPath)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    if (const QString fromEnvironment = qEnvironmentVariable("QANTOR_MODULE"); !fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString beside = QCoreApplication::applicationDirPath() + u'/' + ModuleFile;
    if (QFileInfo::exists(beside))
        return beside;
#ifdef QANTOR_BUILT_MODULE
    if (QFileInfo::exists(QStringLiteral(QANTOR_BUILT_MODULE)))
        return QStringLiteral(QANTOR_BUILT_MODULE);
#endif
    return {};
}
