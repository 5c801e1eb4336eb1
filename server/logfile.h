#pragma once
// The server's log in a file of bounded size: every message of the process (Qt's logging) is one
// line with its time, appended to the file; past `maxBytes` the file is renamed FILE.1 (FILE.1 to
// FILE.2, and so on) and a new one begun, keeping `keep` old files, so that the log never takes
// more than (keep + 1) * maxBytes of the disk. The folder is created owner-only when missing, the
// files owner-only.

#include <QString>

namespace server {

// Sends the process's log messages to `path` from now on; rtl::Exception (Spanish) when the file
// cannot be opened.
void installLogFile(const QString &path, qint64 maxBytes, int keep);

} // namespace server
