#include "platform/rtl/textfile.h"

#include "platform/rtl/exception.h"

namespace rtl {

TTextFile::~TTextFile() = default;

void TTextFile::AssignFile(const QString &fileName)
{
    m_file.close();
    m_fileName = fileName;
}

void TTextFile::open(QIODevice::OpenMode mode)
{
    m_file.close();
    m_file.setFileName(m_fileName);
    if (!m_file.open(mode))
        raiseOpenError();
}

void TTextFile::raiseOpenError() const
{
    switch (m_file.error()) {
    case QFileDevice::PermissionsError:
        throw EInOutError(QStringLiteral("File access denied"));
    default:
        throw EInOutError(QStringLiteral("File not found"));
    }
}

void TTextFile::Rewrite()
{
    open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void TTextFile::Append()
{
    // The runtime's Append never creates the file.
    if (m_fileName.isEmpty() || !QFile::exists(m_fileName))
        throw EInOutError(QStringLiteral("File not found"));
    open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void TTextFile::Reset()
{
    open(QIODevice::ReadOnly);
}

void TTextFile::Writeln(const QString &text)
{
    if (!m_file.isOpen())
        throw EInOutError(QStringLiteral("File not open"));
    if (!m_file.isWritable())
        throw EInOutError(QStringLiteral("File not open for output"));
    const QByteArray bytes = (text + QStringLiteral("\r\n")).toUtf8();
    if (m_file.write(bytes) != bytes.size())
        throw EInOutError(QStringLiteral("Disk write error"));
}

void TTextFile::CloseFile()
{
    if (!m_file.isOpen())
        throw EInOutError(QStringLiteral("File not open"));
    const bool writable = m_file.isWritable();
    const bool flushed = !writable || m_file.flush();
    m_file.close();
    if (!flushed || (writable && m_file.error() == QFileDevice::WriteError))
        throw EInOutError(QStringLiteral("Disk write error"));
}

} // namespace rtl
