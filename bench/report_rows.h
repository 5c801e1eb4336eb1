#pragma once
// The rows of the benchmark's error report, shared with the test that keeps its pages as they are.

#include <QString>
#include <QStringList>

namespace reportbench {

constexpr int ClientRows = 2000;
constexpr int ServerRows = 8000;

// Error texts like a payroll run leaves: a bold code, two blanks, a sentence; some run over two or
// three lines, every 50th is a memo of several lines.
inline QStringList errorTexts(int count, const char *origin)
{
    static const char *const reasons[] = {
        "El empleado no tiene contrato vigente en el período",
        "La asignación de comisariato supera el tope autorizado para el cargo y debe revisarse con el área de "
        "nómina antes de liquidar, según la política de compensación vigente",
        "No se encontró la tiquetera de viáticos atrasados",
        "Fecha de pago anterior a la fecha inicial del período; el registro se omite y se deja constancia en el "
        "log de la corrida para su revisión posterior por el analista de nómina responsable del proceso de "
        "liquidación y del cierre contable del mes",
    };
    QStringList texts;
    texts.reserve(count);
    for (int i = 1; i <= count; ++i) {
        QString text = QStringLiteral("<b>%1-%2</b>  Empleado %3: %4.")
                           .arg(QLatin1String(origin))
                           .arg(i, 5, 10, QLatin1Char('0'))
                           .arg(100000 + i * 7)
                           .arg(QString::fromUtf8(reasons[i % 4]));
        if (i % 50 == 0)
            text += QStringLiteral("\nDetalle: registro %1\nCampo: FEC_PAGO\nValor: vacío").arg(i);
        texts << text;
    }
    return texts;
}

} // namespace reportbench
