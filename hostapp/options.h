#pragma once
// The command line of qantor-host read into one value: the login (the login file first, then the
// options over it), the module to load and the script to run. Files the options name (the login
// file, the password file, the script) are read here, before anything connects.

#include "hostapp/login.h"

#include <QString>
#include <QStringList>

struct HostCommandLine {
    Login login;
    // The later lines of the password file: the answers to a refused login in scripted mode.
    QStringList passwordAnswers;
    QString module;        // --module as given (ProcessModule::locate resolves it)
    bool open = false;     // --open: the process option opens at start
    bool scripted = false; // --script or --do given
    QStringList commands;  // the script's lines, then every --do
};

struct ParsedHostCommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // The help (ready to print as it is), the version line, or the refusal without the program's name.
    QString text;
    HostCommandLine options;
};

// Reads the arguments (the program's name first). The toolkit's translations must be installed
// already: they word the parser's own texts.
ParsedHostCommandLine parseHostCommandLine(const QStringList &arguments);
