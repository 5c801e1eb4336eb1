#pragma once
// TTextFile: the platform's text file variable (AssignFile, Rewrite, Append, Writeln, CloseFile)
// for the files a process writes line by line: the flags file, the log text file.
//
//   rtl::TTextFile f;
//   f.AssignFile("/var/qantor/banderas/QNmLiqui.txt");
//   f.Rewrite();            // new or emptied; Append() adds to an existing file
//   f.Writeln("Empleado 1001 sin contrato");
//   f.CloseFile();
//
// Lines end with CR LF, as the files of the Windows installations that read them do; text is written
// as UTF-8. Every line is handed to the operating system at once, so a failing disk is reported by
// the Writeln that met it, not later by CloseFile.
//
// An open file is held, as Windows holds a file opened without sharing: for as long as it is open
// it carries an advisory lock of both kinds programs here use, flock and an open-file-description
// record lock over the whole file, exclusive when written, shared when read. A second writer, in
// this process or another, is refused before it changes anything (Rewrite does not empty a file it
// could not lock), and a program that asks whether the file is in use sees it held. Only regular
// files are opened: a FIFO, a device or a folder is refused at once, never waited on.
//
// Failures raise EInOutError with the runtime's texts (checked against Free Pascal, {$I+}):
//   "File not open"             Writeln or CloseFile on a file that is not open
//   "File not open for output"  Writeln on a file opened for reading
//   "File not found"            Rewrite in a folder that does not exist, Append to a missing file
//   "File access denied"        the operating system refuses the file, the file is held by another
//                               opener (Windows' sharing violation) or is no regular file
//   "Disk write error"          a write the operating system did not complete

#include <QFile>
#include <QString>

namespace rtl {

class TTextFile {
public:
    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile &) = delete;
    TTextFile &operator=(const TTextFile &) = delete;

    // Names the file; an open file is closed first (without raising).
    void AssignFile(const QString &fileName);
    const QString &FileName() const { return m_fileName; }

    // Opens for writing: a new file, or the existing one emptied.
    void Rewrite();
    // Opens for writing at the end of an existing file.
    void Append();
    // Opens for reading only (Writeln then fails with "File not open for output").
    void Reset();

    bool IsOpen() const { return m_file.isOpen(); }

    // Writes the text and a line break.
    void Writeln(const QString &text);
    void CloseFile();

private:
    enum class Mode { Rewrite, Append, Reset };
    void open(Mode mode);

    QString m_fileName;
    QFile m_file;
};

} // namespace rtl
