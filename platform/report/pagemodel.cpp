#include "platform/report/pagemodel.h"

#include "platform/report/exception.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QSaveFile>

namespace report {

namespace {

constexpr quint32 FileMagic = 0x51525054; // "QRPT"
constexpr quint16 FileVersion = 1;

} // namespace

bool operator==(const PageItem &a, const PageItem &b)
{
    return a.kind == b.kind && a.flags == b.flags && a.align == b.align && a.band == b.band && a.object == b.object
           && a.row == b.row && a.rect == b.rect && a.baseline == b.baseline && a.fontSize == b.fontSize
           && a.fontFamily == b.fontFamily && a.text == b.text && a.color == b.color && a.image == b.image;
}

// The page index must be valid. Runs are joined without a separator until LineEnd: "Página: "
// followed by "3" with LineEnd gives "Página: 3" and a newline.
QString PreparedReport::pageText(int page) const
{
    QString out;
    for (const PageItem &item : pages.at(page).items) {
        if (item.kind != ItemKind::Text)
            continue;
        out += item.text;
        if (item.flags & LineEnd)
            out += QLatin1Char('\n');
    }
    return out;
}

void PreparedReport::save(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EReportError(QStringLiteral("No se puede crear el archivo %1: %2").arg(path, file.errorString()));
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_4);
    out << FileMagic << FileVersion;
    out << name << paper << margins;

    out << qint32(bands.size());
    for (const BandInfo &band : bands) {
        out << band.name << band.caption << quint8(band.type) << band.height << qint32(band.objects.size());
        for (const ObjectInfo &object : band.objects)
            out << object.name << object.frame;
    }

    // A logo repeats on every page: store each distinct image once and refer to it by index.
    QHash<qint64, qint32> imageIndex;
    QVector<QImage> images;
    for (const Page &page : pages)
        for (const PageItem &item : page.items)
            if (item.kind == ItemKind::Image && !imageIndex.contains(item.image.cacheKey())) {
                imageIndex.insert(item.image.cacheKey(), qint32(images.size()));
                images.append(item.image);
            }
    out << qint32(images.size());
    for (const QImage &image : images)
        out << image;

    out << qint32(pages.size());
    for (const Page &page : pages) {
        out << qint32(page.items.size());
        for (const PageItem &item : page.items) {
            out << quint8(item.kind) << item.flags << quint8(item.align) << item.band << item.object << item.row
                << item.rect;
            switch (item.kind) {
            case ItemKind::Text: out << item.baseline << item.fontSize << item.fontFamily << item.text << item.color; break;
            case ItemKind::Rect: out << item.color; break;
            case ItemKind::Image: out << imageIndex.value(item.image.cacheKey()); break;
            }
        }
    }
    if (out.status() != QDataStream::Ok || !file.commit())
        throw EReportError(QStringLiteral("No se puede crear el archivo %1: %2").arg(path, file.errorString()));
}

PreparedReport PreparedReport::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EReportError(QStringLiteral("No se puede abrir el archivo %1: %2").arg(path, file.errorString()));
    const auto notReport = [&path]() {
        return EReportError(QStringLiteral("El archivo %1 no es un informe preparado").arg(path));
    };
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint16 version = 0;
    in >> magic >> version;
    if (magic != FileMagic || version != FileVersion)
        throw notReport();

    // Counts are checked against what is left in the file so a damaged file cannot ask for gigabytes.
    const auto count = [&](qint64 minBytesEach) {
        qint32 n = -1;
        in >> n;
        if (in.status() != QDataStream::Ok || n < 0 || n > (file.size() - file.pos()) / minBytesEach + 1)
            throw notReport();
        return n;
    };

    PreparedReport report;
    in >> report.name >> report.paper >> report.margins;
    const qint32 bandCount = count(8);
    for (qint32 b = 0; b < bandCount; ++b) {
        BandInfo band;
        quint8 type = 0;
        in >> band.name >> band.caption >> type >> band.height;
        band.type = BandType(type);
        const qint32 objectCount = count(8);
        for (qint32 o = 0; o < objectCount; ++o) {
            ObjectInfo object;
            in >> object.name >> object.frame;
            band.objects.append(object);
        }
        report.bands.append(band);
    }
    const qint32 imageCount = count(4);
    QVector<QImage> images;
    for (qint32 i = 0; i < imageCount; ++i) {
        QImage image;
        in >> image;
        images.append(image);
    }
    const qint32 pageCount = count(4);
    report.pages.reserve(pageCount);
    for (qint32 p = 0; p < pageCount; ++p) {
        Page page;
        const qint32 itemCount = count(16);
        page.items.reserve(itemCount);
        for (qint32 i = 0; i < itemCount; ++i) {
            PageItem item;
            quint8 kind = 0, align = 0;
            in >> kind >> item.flags >> align >> item.band >> item.object >> item.row >> item.rect;
            item.kind = ItemKind(kind);
            item.align = HAlign(align);
            switch (item.kind) {
            case ItemKind::Text: in >> item.baseline >> item.fontSize >> item.fontFamily >> item.text >> item.color; break;
            case ItemKind::Rect: in >> item.color; break;
            case ItemKind::Image: {
                qint32 index = -1;
                in >> index;
                if (index < 0 || index >= images.size())
                    throw notReport();
                item.image = images[index];
                break;
            }
            default: throw notReport();
            }
            page.items.append(std::move(item));
        }
        report.pages.append(std::move(page));
    }
    if (in.status() != QDataStream::Ok)
        throw notReport();
    return report;
}

} // namespace report
