#include "hostapp/scriptrunner.h"

#include "hostapp/login.h"

#include "hostapp/hostwindow.h"

#include "host/application.h"
#include "host/formaprocesos.h"
#include "host/qsdbqbe.h"
#include "host/sclientdataset.h"
#include "host/sdcomconnection.h"
#include "platform/db/datapacket.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Why a command could not run.
class ScriptError {
public:
    explicit ScriptError(QString text) : message(std::move(text)) {}
    QString message;
};

QString iconName(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Stop: return QStringLiteral("error");
    case MessageIcon::Question: return QStringLiteral("pregunta");
    case MessageIcon::Warning: return QStringLiteral("advertencia");
    case MessageIcon::Information: return QStringLiteral("información");
    // There is no default case: None, and a value outside the enumeration, leave the switch for
    // the neutral word below.
    case MessageIcon::None: break;
    }
    return QStringLiteral("mensaje");
}

// The key a character is typed with: letters and digits by their own key, the rest unknown (the
// text of the event is what edits and key filters read).
Qt::Key keyOf(QChar c)
{
    // Qt's key codes for these characters equal their upper-case Latin-1 codes, so the character
    // converts directly: 'a' becomes 'A' (0x41), which is Qt::Key_A.
    const char16_t u = c.toUpper().unicode();
    if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || u == u'/' || u == u'-' || u == u'.' || u == u' ')
        return Qt::Key(u);
    return Qt::Key_unknown;
}

void sendKey(QWidget *target, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // sendEvent delivers at once, so the widget has handled the press before the release is built,
    // and both events can live on the stack.
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

// Closes every modal window as soon as it shows (nobody is there to close it), after saying so.
class DialogCloser : public QObject {
public:
    explicit DialogCloser(std::function<void(const QString &)> report) : m_report(std::move(report))
    {
        // A filter on the application object sees the events of the widgets before they do, so
        // windows the module creates itself are caught too.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *dialog = qobject_cast<QDialog *>(watched);
            if (dialog && dialog->isModal() && dialog->isWindow()) {
                m_report(QStringLiteral("(ventana \"%1\" abierta: el guion la cierra)").arg(dialog->windowTitle()));
                // Show arrives while the dialog is still being opened, before its own event loop
                // runs, so the reject is queued for that loop. With the dialog as the timer's
                // context, the call is dropped if the dialog is destroyed first.
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const QString &)> m_report;
};

// The report formats the module writes, by extension.
bool isReportFile(const QString &file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == u"pdf" || suffix == u"docx" || suffix == u"txt" || suffix == u"xlsx" || suffix == u"csv";
}

} // namespace

ScriptRunner::ScriptRunner(HostWindow &window, QTextStream &out, QString secret)
    : m_window(window), m_out(out), m_secrets{std::move(secret)}, m_answer(IDOK),
      m_dialogCloser(std::make_unique<DialogCloser>([this](const QString &text) { print(text); }))
{
    Application->setMessageBoxHook([this](const MessageBoxCall &call) { return answerBox(call); });
}

ScriptRunner::~ScriptRunner()
{
    // The hook captures this runner, so it has to be gone before the runner is.
    Application->setMessageBoxHook({});
}

QString ScriptRunner::formatBox(const MessageBoxCall &call)
{
    // Lines of the text are separated by a carriage return alone in the module's boxes.
    QStringList lines = call.text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    return QStringLiteral("[caja %1] %2\n    %3")
        .arg(iconName(call.icon), call.caption, lines.join(QStringLiteral("\n    ")));
}

int ScriptRunner::answerBox(const MessageBoxCall &call)
{
    print(formatBox(call));
    if (m_armed) {
        // The run's first box: once it is answered, the next event the run's wait delivers starts
        // the commands that run during the run. A run that stopped at this box has returned by then.
        m_armed = false;
        QTimer::singleShot(0, [this] {
            if (m_inRun)
                runCommands(true);
        });
    }
    // An answer the box does not offer falls back to its first button.
    const unsigned buttons = call.flags & MB_TYPEMASK;
    // Examples: the initial IDOK answers a yes/no box with IDYES; IDNO on a box that has just an
    // OK button gives IDOK; IDCANCEL on an OK/Cancel box stays IDCANCEL.
    switch (m_answer) {
    case IDYES:
    case IDNO: return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? m_answer : IDOK;
    case IDCANCEL: return buttons == MB_OK ? IDOK : IDCANCEL;
    default: return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
    }
}

// All the runner's output passes through here, because this is where secrets are masked. The mask
// has a fixed length, so it does not show how long the secret was. The size test also keeps out an
// empty entry, which would match at every position of the text.
void ScriptRunner::print(const QString &text)
{
    QString shown = text;
    for (const QString &secret : std::as_const(m_secrets))
        if (secret.size() >= 3)
            shown.replace(secret, QStringLiteral("********"));
    m_out << shown << '\n';
    // Flushed line by line so that the output is current while a command blocks for the length of
    // a run.
    m_out.flush();
}

void ScriptRunner::setPasswordAnswers(const QStringList &answers)
{
    // The queue of answers is replaced, but the secrets are added to: passwords from an earlier
    // call stay masked.
    m_passwordAnswers = answers;
    m_secrets << answers;
}

bool ScriptRunner::askPassword(Login &login)
{
    print(QStringLiteral("[clave] Inicio de sesión rechazado: se pide de nuevo la clave del usuario %1").arg(login.user));
    if (m_passwordAnswers.isEmpty()) {
        print(QStringLiteral("    respuesta: cancelar (el archivo de claves no tiene más líneas)"));
        return false;
    }
    // Each answer is used once. With two answers the first two prompts return true and the third
    // returns false, leaving the login untouched.
    login.password = m_passwordAnswers.takeFirst();
    print(QStringLiteral("    respuesta: la línea siguiente del archivo de claves"));
    return true;
}

int ScriptRunner::run(const QStringList &lines)
{
    // The position and the status start afresh with each script; the answer set by "responder"
    // carries over from the previous one.
    m_lines = lines;
    m_next = 0;
    m_status = 0;
    runCommands(false);
    return m_status;
}

void ScriptRunner::runCommands(bool duringRun)
{
    while (m_status == 0 && m_next < m_lines.size()) {
        const int number = ++m_next;
        const QString line = m_lines[number - 1].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The line is trimmed, so a blank found here lies after the command word. "Mostrar  5"
        // gives "mostrar" and "5"; without a blank the argument is empty.
        const qsizetype blank = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString command = (blank < 0 ? line : line.left(blank)).toLower();
        const QString argument = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
        print(QStringLiteral("> ") + line);
        if (command == u"esperar-fin") {
            if (duringRun)
                return; // back to the run's wait; the handler's return goes on from the next line
            continue;   // the run has already ended (or never started)
        }
        try {
            execute(command, argument);
        } catch (const ScriptError &error) {
            print(QStringLiteral("qantor-host: línea %1: %2").arg(number).arg(error.message));
            // Both loops test the status, so a failure in a nested command also ends the outer
            // script once the run returns. Catching here keeps the nested command's ScriptError
            // from travelling through the event loop that called it.
            m_status = 2;
        }
    }
}

QWidget &ScriptRunner::form() const
{
    // Asked of the window each time, because "abrir" and "cerrar" change the form between
    // commands.
    QWidget *form = m_window.taskForm();
    if (!form)
        throw ScriptError(QStringLiteral("no hay una tarea abierta"));
    return *form;
}

template <typename T>
T *ScriptRunner::control(const QString &name) const
{
    // findChild looks through the whole widget tree and matches type as well as name: a control of
    // another class counts as missing.
    T *found = form().findChild<T *>(name);
    if (!found)
        throw ScriptError(QStringLiteral("el formulario no tiene el control %1").arg(name));
    return found;
}

namespace {

int numberArgument(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw ScriptError(QStringLiteral("se esperaba un número: \"%1\"").arg(text));
    return value;
}

} // namespace

const std::vector<ScriptRunner::Command> &ScriptRunner::commands()
{
    using R = ScriptRunner;
    using A = const QString &;
    static const std::vector<Command> table = {
        {{u"fecha-inicial"_s},
         u"TEXTO"_s,
         u"escribe TEXTO en la fecha inicial, tecla por tecla, y sale del campo"_s,
         [](R &r, A argument) { r.typeDate(u"EdtFecInic"_s, argument); }},
        {{u"fecha-final"_s},
         u"TEXTO"_s,
         u"lo mismo en la fecha final"_s,
         [](R &r, A argument) { r.typeDate(u"EdtFecFina"_s, argument); }},
        {{u"fecha-pago"_s},
         u"TEXTO"_s,
         u"lo mismo en la fecha de pago"_s,
         [](R &r, A argument) { r.typeDate(u"EdtFecPago"_s, argument); }},
        {{u"empresa"_s},
         u"N"_s,
         u"elige la empresa N en el selector de empresas"_s,
         [](R &r, A argument) { r.selectCompany(argument); }},
        {{u"consultar"_s}, {}, u"pulsa el botón de consulta (QSDBQbe1)"_s, [](R &r, A) { r.press(u"QSDBQbe1"_s); }},
        {{u"aceptar"_s},
         {},
         u"pulsa Aceptar (BitBtnAcepta): la ejecución entera, hasta su resumen"_s,
         [](R &r, A) { r.press(u"BitBtnAcepta"_s); }},
        {{u"iniciar"_s},
         {},
         u"pulsa Aceptar y, desde la primera caja de la ejecución, ejecuta las órdenes siguientes mientras "
         u"dura, hasta esperar-fin"_s,
         [](R &r, A) { r.startRun(); }},
        // The loop of runCommands handles it: during a run it goes back to the run's wait.
        {{u"esperar-fin"_s},
         {},
         u"el resto del guion sigue cuando la ejecución de iniciar ha terminado (fuera de ella no hace nada)"_s,
         nullptr},
        {{u"actualizar"_s}, {}, u"pulsa «Actualizar» (BitBtnActualizar)"_s, [](R &r, A) { r.press(u"BitBtnActualizar"_s); }},
        {{u"estadisticas"_s, u"estadísticas"_s},
         {},
         u"muestra la pestaña de estadísticas: último empleado, tiempo transcurrido, «N de M» y el color de la barra"_s,
         [](R &r, A) { r.showStatistics(); }},
        {{u"errores"_s},
         u"[ARCHIVO]"_s,
         u"pulsa «&Errores» (btnReporte); con ARCHIVO (.pdf, .docx, .txt, .xlsx, .csv) el reporte se guarda en "
         u"él en vez de abrir la vista previa"_s,
         [](R &r, A argument) {
             if (argument.isEmpty())
                 r.press(u"btnReporte"_s);
             else
                 r.exportReport(argument);
         }},
        {{u"pulsar"_s}, u"NOMBRE"_s, u"pulsa el botón de ese nombre"_s, [](R &r, A argument) { r.press(argument); }},
        {{u"responder"_s},
         u"RESPUESTA"_s,
         u"cómo se contestan las cajas siguientes: aceptar, cancelar, si, no (por omisión aceptar)"_s,
         [](R &r, A argument) { r.setAnswer(argument); }},
        {{u"esperar"_s},
         u"MS"_s,
         u"deja correr el formulario MS milisegundos"_s,
         [](R &r, A argument) { r.wait(numberArgument(argument)); }},
        {{u"mostrar"_s},
         u"[N]"_s,
         u"muestra el periodo, el contador y la rejilla (a lo sumo N filas)"_s,
         [](R &r, A argument) { r.show(argument.isEmpty() ? -1 : numberArgument(argument)); }},
        {{u"tamano"_s, u"tamaño"_s},
         u"ANCHO ALTO"_s,
         u"cambia el tamaño del área de tareas (el módulo lo oye por CambiarTamano)"_s,
         [](R &r, A argument) { r.resizeTaskArea(argument); }},
        {{u"captura"_s},
         u"ARCHIVO"_s,
         u"guarda una imagen PNG de la ventana"_s,
         [](R &r, A argument) { r.saveCapture(argument); }},
        {{u"abrir"_s},
         {},
         u"abre la tarea"_s,
         [](R &r, A) {
             if (!r.m_window.openTask())
                 throw ScriptError(u"no se pudo abrir la tarea"_s);
         }},
        {{u"cerrar"_s}, {}, u"cierra la tarea"_s, [](R &r, A) { r.m_window.closeTask(); }},
        {{u"medir"_s},
         {},
         u"mide la consulta: la búsqueda del proveedor sola, la lectura de su paquete de datos y la pulsación "
         u"del botón hasta el contador, y luego el dibujo"_s,
         [](R &r, A) { r.measureQuery(); }},
        {{u"ayuda"_s}, {}, u"muestra estas órdenes"_s, [](R &r, A) { r.print(commandHelp().trimmed()); }},
    };
    return table;
}

const ScriptRunner::Command *ScriptRunner::findCommand(const QString &name)
{
    for (const Command &command : commands())
        if (command.names.contains(name))
            return &command;
    return nullptr;
}

QString ScriptRunner::commandHelp()
{
    QString text = u"Órdenes del guion (--script, --do), una por línea; se saltan las líneas en blanco y las que "
                   u"empiezan por #:\n"_s;
    for (const Command &command : commands()) {
        const QString usage = command.argument.isEmpty() ? command.names.constFirst()
                                                         : command.names.constFirst() + u' ' + command.argument;
        text += u"  "_s + usage.leftJustified(24) + u' ' + command.help + u'\n';
    }
    return text;
}

void ScriptRunner::execute(const QString &command, const QString &argument)
{
    const Command *found = findCommand(command);
    if (!found || !found->run)
        throw ScriptError(QStringLiteral("orden desconocida: %1").arg(command));
    found->run(*this, argument);
}

void ScriptRunner::selectCompany(const QString &argument)
{
    auto *selector = control<QComboBox>(QStringLiteral("cmbEmpresa"));
    const int index = selector->findData(numberArgument(argument));
    if (index < 0)
        throw ScriptError(QStringLiteral("la empresa %1 no está en la lista").arg(argument));
    selector->setCurrentIndex(index);
    QApplication::processEvents();
}

void ScriptRunner::setAnswer(const QString &argument)
{
    const QString answer = argument.toLower();
    if (answer == u"aceptar")
        m_answer = IDOK;
    else if (answer == u"cancelar")
        m_answer = IDCANCEL;
    else if (answer == u"si" || answer == u"sí")
        m_answer = IDYES;
    else if (answer == u"no")
        m_answer = IDNO;
    else
        throw ScriptError(QStringLiteral("respuesta desconocida: \"%1\"").arg(argument));
}

void ScriptRunner::resizeTaskArea(const QString &argument)
{
    const QStringList parts = argument.split(QRegularExpression(QStringLiteral("[\\sx]+")), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        throw ScriptError(QStringLiteral("tamano espera ANCHO ALTO"));
    const QSize area(numberArgument(parts[0]), numberArgument(parts[1]));
    m_window.resize(m_window.size() + area - m_window.taskArea()->size());
    QApplication::processEvents();
    print(QStringLiteral("area de tareas %1 x %2, formulario %3 x %4")
              .arg(m_window.taskArea()->width())
              .arg(m_window.taskArea()->height())
              .arg(form().width())
              .arg(form().height()));
}

void ScriptRunner::saveCapture(const QString &file)
{
    if (file.isEmpty())
        throw ScriptError(QStringLiteral("captura espera el nombre del archivo"));
    QApplication::processEvents();
    if (!m_window.grab().save(file, "PNG"))
        throw ScriptError(QStringLiteral("no se pudo guardar %1").arg(file));
    print(QStringLiteral("captura guardada en ") + file);
}

void ScriptRunner::typeDate(const QString &editName, const QString &text)
{
    auto *edit = control<QLineEdit>(editName);
    // setFocus takes effect at once just in an active window, and the edit's enter and exit
    // handling depends on the focus really moving.
    m_window.activateWindow();
    QApplication::setActiveWindow(&m_window);
    edit->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    // With everything selected, the first character typed replaces the old date. An empty argument
    // types nothing, so Backspace deletes the selection instead.
    edit->selectAll();
    if (text.isEmpty())
        sendKey(edit, Qt::Key_Backspace, QString(QChar(8)));
    for (const QChar c : text)
        sendKey(edit, keyOf(c), QString(c));
    // Leaving with Tab runs the edit's exit, as a user moving on does.
    sendKey(edit, Qt::Key_Tab, QStringLiteral("\t"));
    QApplication::processEvents();
}

void ScriptRunner::press(const QString &buttonName)
{
    auto *button = control<QAbstractButton>(buttonName);
    // A disabled button ignores click(), so the script says so and goes on; this is not an error.
    // An enabled one is clicked synchronously: for the accept button, click() returns when the run
    // is over.
    if (!button->isEnabled()) {
        print(QStringLiteral("(%1 está deshabilitado)").arg(buttonName));
        return;
    }
    button->click();
    QApplication::processEvents();
}

void ScriptRunner::startRun()
{
    // A second start from inside a run would clear the flags the first one still needs.
    if (m_inRun)
        throw ScriptError(QStringLiteral("ya hay una ejecución en curso (termínela con esperar-fin)"));
    auto *button = control<QAbstractButton>(QStringLiteral("BitBtnAcepta"));
    if (!button->isEnabled()) {
        print(QStringLiteral("(BitBtnAcepta está deshabilitado)"));
        return;
    }
    // Both flags are set before the click because the box that starts the nested commands appears
    // inside it.
    m_inRun = true;
    m_armed = true;
    button->click(); // back when the run is over; the commands up to esperar-fin ran inside it
    // Cleared before events are processed below: if the run ended at its first box, the queued
    // start may be delivered there, and it must find m_inRun false so that the outer loop keeps
    // the remaining lines. Clearing m_armed matters when no box appeared, since a later, unrelated
    // box would otherwise start nested commands.
    m_inRun = false;
    m_armed = false;
    QApplication::processEvents();
}

void ScriptRunner::exportReport(const QString &file)
{
    if (!isReportFile(file))
        throw ScriptError(
            QStringLiteral("el reporte se guarda en un archivo .pdf, .docx, .txt, .xlsx o .csv: \"%1\"").arg(file));
    auto *button = control<QAbstractButton>(QStringLiteral("btnReporte"));
    if (!button->isEnabled()) {
        print(QStringLiteral("(btnReporte está deshabilitado)"));
        return;
    }
    // An old file of that name must not pass for this report when the export fails.
    const QString path = QFileInfo(file).absoluteFilePath();
    QFile::remove(path);
    struct Destination {
        explicit Destination(const QString &path) { Application->ReportExportFile = path; }
        ~Destination() { Application->ReportExportFile.clear(); }
    } destination(path);
    button->click();
    QApplication::processEvents();
    if (QFileInfo::exists(path))
        print(QStringLiteral("reporte de errores guardado en ") + file);
    else
        print(QStringLiteral("(no se guardó el reporte en %1)").arg(file));
}

void ScriptRunner::showStatistics()
{
    print(QStringLiteral("Último Empleado Liquidado: ") + control<QLabel>(QStringLiteral("LblNomEmpl"))->text());
    print(QStringLiteral("Tiempo Transcurrido: ") + control<QLabel>(QStringLiteral("LblEllapsed"))->text());
    print(QStringLiteral("Tiempo restante estimado: ") + control<QLabel>(QStringLiteral("LblRestante"))->text());
    print(control<QLabel>(QStringLiteral("LblItemActual"))->text());
    // The gauge as drawn: the colour at the start of its bar (white inside the frame when the bar
    // is empty) and the percentage it writes.
    QWidget *gauge = control<QWidget>(QStringLiteral("GgePorProc"));
    const QImage picture = gauge->grab().toImage();
    // A gauge without a picture gives an invalid colour, printed as 0, 0, 0, which differs from
    // the white of an empty bar.
    const QColor start = picture.isNull() ? QColor() : picture.pixelColor(2, picture.height() / 2);
    print(QStringLiteral("Barra: color %1, %2, %3").arg(start.red()).arg(start.green()).arg(start.blue()));
}

void ScriptRunner::wait(int milliseconds)
{
    // A local event loop, not a sleep: timers, repaints and a run in progress go on meanwhile. A
    // negative time counts as zero.
    QEventLoop loop;
    QTimer::singleShot(std::max(0, milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
}

void ScriptRunner::measureQuery()
{
    auto *process = qobject_cast<TFrmFormaProcesos *>(&form());
    // Any other kind of form, or a dataset of another class, ends up as a null pointer and is
    // reported as having nothing to measure.
    auto *dataSet = process ? dynamic_cast<SClientDataSet *>(process->QSDBQbe1->Dataset()) : nullptr;
    if (!dataSet)
        throw ScriptError(QStringLiteral("el formulario no tiene una selección que medir"));
    auto *counter = control<QLabel>(QStringLiteral("LblCanReg"));

    // The fetch alone: the same provider, text and parameters the button sends.
    QElapsedTimer clock;
    qint64 fetchMs = 0, readMs = 0;
    qsizetype bytes = 0, rows = 0;
    Application->RunHandler([&] {
        if (process->QSDBQbe1->OnSetupParametros)
            process->QSDBQbe1->OnSetupParametros();
        // Started after the parameters are set up, so that their preparation is not counted as
        // fetch time.
        clock.start();
        const QByteArray packet = process->DCOMCnction->Fetch(dataSet->ProviderName(), dataSet->CommandText(),
                                                              dataSet->Params());
        fetchMs = clock.elapsed();
        bytes = packet.size();
        clock.start();
        // The packet is parsed for its row count and discarded; the form's dataset is not touched
        // by this part.
        rows = db::readDataPacket(packet).rows.size();
        readMs = clock.elapsed();
    });

    // The press as the user makes it, up to the count label it ends with, then the grid's repaint.
    counter->clear();
    clock.start();
    process->QSDBQbe1->click();
    // This covers the whole press, its own query included, so it overlaps the fetch and read times
    // and is not to be added to them.
    const qint64 pressMs = clock.elapsed();
    clock.start();
    // repaint() draws at once, where update() would just queue the drawing outside the measured
    // time.
    m_window.repaint();
    QApplication::processEvents();
    const qint64 paintMs = clock.elapsed();
    print(QStringLiteral("medición: %1 filas, %2 bytes; búsqueda %3 ms, lectura del paquete %4 ms; "
                         "consulta hasta el contador %5 ms, dibujo %6 ms; %7")
              .arg(rows)
              .arg(bytes)
              .arg(fetchMs)
              .arg(readMs)
              .arg(pressMs)
              .arg(paintMs)
              .arg(counter->text()));
}

void ScriptRunner::show(int maxRows)
{
    print(QStringLiteral("Periodo: %1 - %2, pago %3")
              .arg(control<QLineEdit>(QStringLiteral("EdtFecInic"))->text(),
                   control<QLineEdit>(QStringLiteral("EdtFecFina"))->text(),
                   control<QLineEdit>(QStringLiteral("EdtFecPago"))->text()));
    print(control<QLabel>(QStringLiteral("LblCanReg"))->text());
    // A grid without a model ends the output after the period and the count.
    const QAbstractItemModel *model = control<QTableView>(QStringLiteral("DBGrid1"))->model();
    if (!model)
        return;
    QStringList header;
    for (int column = 0; column < model->columnCount(); ++column)
        header << model->headerData(column, Qt::Horizontal).toString();
    print(header.join(QStringLiteral(" | ")));
    const int rows = model->rowCount();
    // A negative limit means all rows. With 120 rows, a limit of 50 prints 50 and then "... 70
    // filas más"; a limit of 0 prints the header and the remainder line.
    const int shown = maxRows < 0 ? rows : std::min(rows, maxRows);
    for (int row = 0; row < shown; ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->data(model->index(row, column)).toString();
        print(cells.join(QStringLiteral(" | ")));
    }
    if (shown < rows)
        print(QStringLiteral("... %1 filas más").arg(rows - shown));
}
