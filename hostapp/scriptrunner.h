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
//   aceptar               presses the accept button (BitBtnAcepta)
//   actualizar            presses "Actualizar" (BitBtnActualizar)
//   errores               presses "&Errores" (btnReporte)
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

#include <QString>
#include <QStringList>
#include <QTextStream>

class HostWindow;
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

    // The text of a box as the runner prints it (exposed for the tests of the output format).
    static QString formatBox(const MessageBoxCall &call);

private:
    void execute(const QString &command, const QString &argument);
    QWidget &form() const;
    template <typename T>
    T *control(const QString &name) const;
    void typeDate(const QString &editName, const QString &text);
    void press(const QString &buttonName);
    void show(int maxRows);
    void wait(int milliseconds);
    void measureQuery();
    void print(const QString &text);
    int answerBox(const MessageBoxCall &call);

    HostWindow &m_window;
    QTextStream &m_out;
    QString m_secret;
    int m_answer;
};
