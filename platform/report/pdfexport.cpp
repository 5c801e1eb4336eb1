#include "platform/report/export.h"

#include "platform/report/exception.h"
#include "platform/report/render.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

namespace report {

namespace {

constexpr int PdfResolution = 1200;

QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Qt's PDF writer sets the title and the creator only. The other properties go into the XMP packet
// (read by newer viewers) and into the information dictionary (read by pdfinfo and older viewers).
QByteArray xmpPacket(const DocumentInfo &info)
{
    const QString xmp = QStringLiteral(
                            "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                            "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                            "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
                            " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>\n"
                            "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
                            "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%2</rdf:li></rdf:Alt></dc:description>\n"
                            "<dc:creator><rdf:Seq><rdf:li>%3</rdf:li></rdf:Seq></dc:creator>\n"
                            "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
                            "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
                            .arg(xmlEscaped(info.title), xmlEscaped(info.subject), xmlEscaped(info.author),
                                 xmlEscaped(info.creator));
    return xmp.toUtf8();
}

// A PDF text string in UTF-16BE with its byte-order mark, written in hex so no escaping is needed.
QByteArray pdfString(const QString &text)
{
    QByteArray out = "<FEFF";
    // Each UTF-16 unit becomes four hex digits: "A1" gives <FEFF00410031>. Characters beyond 16
    // bits are already two units in a QString, and an empty text gives <FEFF>.
    for (const QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out + '>';
}

// Returns the first group of the last match, or an empty array when nothing matches. Latin-1 maps
// each byte to one character, so binary parts of the data survive the conversion.
QByteArray capture(const QByteArray &data, const char *pattern)
{
    const QRegularExpression re(QString::fromLatin1(pattern));
    QRegularExpressionMatchIterator it = re.globalMatch(QString::fromLatin1(data));
    QByteArray last;
    while (it.hasNext())
        last = it.next().captured(1).toLatin1();
    return last;
}

// Appends an incremental update that replaces the information dictionary with one holding all the
// document properties; the body Qt wrote stays untouched.
void rewriteInfo(const QString &path, const DocumentInfo &info)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path));
    const QByteArray pdf = file.readAll();
    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    if (trailerAt < 0)
        throw EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path));
    const QByteArray trailer = pdf.mid(trailerAt);
    const QByteArray size = capture(trailer, R"(/Size\s+(\d+))");
    const QByteArray root = capture(trailer, R"(/Root\s+(\d+\s+\d+\s+R))");
    const QByteArray infoRef = capture(trailer, R"(/Info\s+(\d+)\s+\d+\s+R)");
    const QByteArray id = capture(trailer, R"((/ID\s*\[[^\]]*\]))");
    const QByteArray previous = capture(trailer, R"(startxref\s+(\d+))");
    if (size.isEmpty() || root.isEmpty() || previous.isEmpty())
        throw EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path));

    // Keep the producer and creation date Qt wrote into the dictionary being replaced.
    QByteArray producer, created;
    QByteArray infoNumber = infoRef;
    if (!infoRef.isEmpty()) {
        const qsizetype objAt = pdf.lastIndexOf("\n" + infoRef + " 0 obj");
        const qsizetype endAt = objAt < 0 ? -1 : pdf.indexOf("endobj", objAt);
        if (endAt > objAt) {
            const QByteArray old = pdf.mid(objAt, endAt - objAt);
            producer = capture(old, R"(/Producer\s*(\([^)]*\)|<[0-9A-Fa-f]*>))");
            created = capture(old, R"(/CreationDate\s*(\([^)]*\)))");
        }
    } else {
        infoNumber = size; // no dictionary yet: a new object at the end
    }
    const int objectCount = std::max(size.toInt(), infoNumber.toInt() + 1);

    QByteArray update = "\n";
    const qint64 objectOffset = pdf.size() + update.size();
    update += infoNumber + " 0 obj\n<<\n/Title " + pdfString(info.title) + "\n/Subject " + pdfString(info.subject)
              + "\n/Author " + pdfString(info.author) + "\n/Creator " + pdfString(info.creator) + "\n";
    if (!producer.isEmpty())
        update += "/Producer " + producer + "\n";
    if (!created.isEmpty())
        update += "/CreationDate " + created + "\n";
    update += ">>\nendobj\n";
    const qint64 xrefOffset = pdf.size() + update.size();
    update += "xref\n" + infoNumber + " 1\n" + QByteArray::number(objectOffset).rightJustified(10, '0') + " 00000 n \n";
    update += "trailer\n<<\n/Size " + QByteArray::number(objectCount) + "\n/Root " + root + "\n/Info " + infoNumber
              + " 0 R\n";
    if (!id.isEmpty())
        update += id + "\n";
    update += "/Prev " + previous + "\n>>\nstartxref\n" + QByteArray::number(xrefOffset) + "\n%%EOF\n";
    if (!file.seek(pdf.size()) || file.write(update) != update.size())
        throw EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path));
}

} // namespace

void exportPdf(const PreparedReport &report, const QString &path, const DocumentInfo &info, const Progress &progress)
{
    {
        QPdfWriter writer(path);
        writer.setResolution(PdfResolution);
        writer.setTitle(info.title);
        writer.setCreator(info.creator);
        writer.setDocumentXmpMetadata(xmpPacket(info));
        writer.setPageLayout(QPageLayout(QPageSize(report.paper, QPageSize::Millimeter), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EReportError(QStringLiteral("No se puede crear el archivo %1").arg(path));
        // At 1200 dots per inch this is about 47.24 pixels per millimetre, so a sheet 210 mm wide
        // spans about 9921 pixels.
        const double pxPerMm = PdfResolution / 25.4;
        const int pages = std::max(1, report.pageCount());
        for (int page = 0; page < report.pageCount(); ++page) {
            // Starting the painter already opened the first page, so a new one is requested just
            // between pages.
            if (page > 0)
                writer.newPage();
            paintPage(painter, report, page, pxPerMm);
            if (progress && !progress(page + 1, pages)) {
                painter.end();
                throw EReportError(QStringLiteral("Operación cancelada"));
            }
        }
        painter.end();
    }
    // The block above has ended by now, which destroys the writer and releases the file that is
    // reopened here.
    rewriteInfo(path, info);
}

} // namespace report
