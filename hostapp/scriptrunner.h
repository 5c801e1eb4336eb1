#pragma once
// ScriptRunner: the host's scripted mode. It drives the process form in the task area the way a
// user does, one command per line, and prints what the user would see: every message box (the
// application object's hook captures them, so nothing waits for a click) and, on request, the
// period, the count label and the grid's rows.
//
// The commands, their arguments and what each does are one table in scriptrunner.cpp, which also
// words the list commandHelp() gives (qantor-host --help ends with it; the command ayuda prints it).
// Blank lines and lines starting with '#' are skipped.
//
// A command that cannot run (unknown command, no task open, bad argument) stops the script with a
// message naming its line. The session's password is masked wherever it would appear in the output.
// A refused login is answered from the later lines of the password file (setPasswordAnswers): the
// runner prints "[clave] ..." and the host opens the task again with the next line.
// A window that a press opens modally (a report preview) has nobody to close it: the runner says so
// and closes it, so a script never hangs on a window.
//
// iniciar works by nesting: the accept button's handler waits for the run in the event loop, and
// the runner's next commands run from that loop, started by the run's first box (the notice that the
// run is under way). esperar-fin returns to the wait; once the handler is back the runner goes on
// after it. When the run does not start (the button shows an error), the commands after iniciar run
// after it, in order.

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>
#include <vector>

class HostWindow;
struct Login;
class QObject;
class QWidget;
struct MessageBoxCall;

class ScriptRunner {
public:
    ScriptRunner(HostWindow &window, QTextStream &out, QString secret);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner &) = delete;
    ScriptRunner &operator=(const ScriptRunner &) = delete;

    // Runs the commands in order; 0 when all ran, 2 when one could not (its message is printed).
    int run(const QStringList &lines);

    // The answers to the host asking for the password again after a refused login, in order (the
    // later lines of the password file); with none left the prompt is cancelled. Each is masked in
    // the output like the session's password.
    void setPasswordAnswers(const QStringList &answers);
    // The host window's password prompt (HostWindow::setPasswordPrompt): prints it and answers.
    bool askPassword(Login &login);

    // The text of a box as the runner prints it (exposed for the tests of the output format).
    static QString formatBox(const MessageBoxCall &call);
    // Every command with its argument and what it does, one a line, under a heading (Spanish).
    static QString commandHelp();

private:
    // A command of the script: its names (the first is the one the help shows), its argument as the
    // help shows it, what it does, and how it runs (null for esperar-fin, which runCommands handles).
    struct Command {
        QStringList names;
        QString argument;
        QString help;
        void (*run)(ScriptRunner &runner, const QString &argument);
    };
    static const std::vector<Command> &commands();
    static const Command *findCommand(const QString &name);

    // Runs commands from m_next on until the script ends or fails; during a run started by iniciar,
    // also until esperar-fin.
    void runCommands(bool duringRun);
    void execute(const QString &command, const QString &argument);
    QWidget &form() const;
    template <typename T>
    T *control(const QString &name) const;
    void typeDate(const QString &editName, const QString &text);
    void press(const QString &buttonName);
    void startRun();
    void selectCompany(const QString &argument);
    void setAnswer(const QString &argument);
    void resizeTaskArea(const QString &argument);
    void saveCapture(const QString &file);
    void exportReport(const QString &file);
    void showStatistics();
    void show(int maxRows);
    void wait(int milliseconds);
    void measureQuery();
    void print(const QString &text);
    int answerBox(const MessageBoxCall &call);

    HostWindow &m_window;
    QTextStream &m_out;
    QStringList m_secrets;
    QStringList m_passwordAnswers;
    int m_answer;

    QStringList m_lines;
    int m_next = 0;       // index of the next line to run
    int m_status = 0;     // 2 once a command could not run
    bool m_inRun = false; // the accept handler of iniciar is on the stack
    bool m_armed = false; // the next box starts the commands that run during the run
    std::unique_ptr<QObject> m_dialogCloser;
};
