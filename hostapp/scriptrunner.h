#pragma once
// ScriptRunner: the host's scripted mode. It drives the process form in the task area the way a
// user does, one command per line, and prints what the user would see: every message box (the
// application object's hook captures them, so nothing waits for a click) and, on request, the
// period, the count label and the grid's rows.
//
// Commands (blank lines and lines starting with '#' are skipped):
//
//   fecha-inicial TEXTO   types TEXTO into the initial date, key by key, then leaves the edit
//   fecha-final TEXTO     the same for the final date
//   fecha-pago TEXTO      the same for the payment date
//   empresa N             picks company N in the company selector
//   consultar             presses the query button (QSDBQbe1)
//   aceptar               presses the accept button (BitBtnAcepta): the whole run, up to its summary
//   iniciar               presses the accept button and runs the commands that follow while the run
//                         is under way (from its first box on), up to esperar-fin
//   esperar-fin           the rest of the script runs once the run started by iniciar has ended
//                         (outside such a run it does nothing)
//   actualizar            presses "Actualizar" (BitBtnActualizar)
//   estadisticas          prints the statistics tab: last employee, elapsed time, "N de M" and the
//                         colour the gauge's bar is drawn in (white: no bar yet)
//   errores [ARCHIVO]     presses "&Errores" (btnReporte); with ARCHIVO (.pdf, .docx, .txt) the module
//                         writes the report to that file instead of opening the preview
//   pulsar NOMBRE         presses the button of that name
//   responder RESPUESTA   how later boxes are answered: aceptar, cancelar, si, no (default aceptar)
//   esperar MS            lets the form run for MS milliseconds
//   mostrar [N]           prints the period, the count label and the grid (at most N rows)
//   tamano ANCHO ALTO     resizes the task area (the module hears it through CambiarTamano)
//   captura ARCHIVO       saves a PNG picture of the host window
//   abrir / cerrar        opens or closes the task
//   medir                 the query, timed: the provider fetch alone, reading its data packet,
//                         and the press of the query button up to the count label, then a repaint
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

private:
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
