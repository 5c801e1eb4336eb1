/*
 * Rewrites statement text before it is run: named parameters become question marks or a list of
 * names, and sections for other database products are cut out. toPositional and parameterNames
 * share one scanner, scanParameters, and differ only in what their callback does with each
 * position found. applyDialectSections works on its own, by searching for its markers.
 */
#include "platform/sql/sqltext.h"

#include "platform/rtl/exception.h"

namespace sql {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Calls `onParam(start, end)` for each parameter (start at the colon, end past the name) and
// returns nothing; quoted text and comments are stepped over.
template <typename F>
void scanParameters(const QString &sql, F onParam)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text or identifier; a doubled quote inside is part of it.
            ++i;
            while (i < n) {
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            // Steps past the closing quote. For unclosed text this puts i beyond n, which simply
            // ends the outer loop.
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u':') {
            if (i + 1 < n && sql[i + 1] == u':') {
                i += 2; // a cast, not a parameter
                continue;
            }
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql[end]))
                ++end;
            // A colon with no name behind it is passed over and stays in the text.
            if (end > i + 1)
                onParam(i, end);
            i = end;
        } else {
            ++i;
        }
    }
}

} // namespace

PositionalSql toPositional(const QString &sql)
{
    PositionalSql result;
    qsizetype copied = 0;
    scanParameters(sql, [&](qsizetype start, qsizetype end) {
        // Copies the text since the last parameter. In "A = :PA" start is 4 and end 7, so "A = "
        // is copied, the name is the 2 characters from 5, and copying resumes at 7.
        result.text += QStringView(sql).mid(copied, start - copied);
        result.text += u'?';
        result.names.append(sql.mid(start + 1, end - start - 1));
        copied = end;
    });
    result.text += QStringView(sql).mid(copied);
    return result;
}

QStringList parameterNames(const QString &sql)
{
    QStringList names;
    scanParameters(sql, [&](qsizetype start, qsizetype end) {
        const QString name = sql.mid(start + 1, end - start - 1);
        if (!names.contains(name, Qt::CaseInsensitive))
            names.append(name);
    });
    return names;
}

QString applyDialectSections(const QString &sql, const QString &driverId)
{
    static const QString open = QStringLiteral("{IF ");
    static const QString close = QStringLiteral("{fi}");
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = sql.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype nameEnd = sql.indexOf(u'}', start + open.size());
        // A marker without its closing brace is treated like a missing {fi}: end becomes -1 and
        // the exception follows.
        const qsizetype end = nameEnd < 0 ? -1 : sql.indexOf(close, nameEnd + 1, Qt::CaseInsensitive);
        if (end < 0)
            throw rtl::EDatabaseError(QStringLiteral("Falta {fi} en la sentencia"));
        result += QStringView(sql).mid(from, start - from);
        const QString driver = sql.mid(start + open.size(), nameEnd - start - open.size()).trimmed();
        if (driver.compare(driverId, Qt::CaseInsensitive) == 0)
            result += QStringView(sql).mid(nameEnd + 1, end - nameEnd - 1);
        // Continues behind the whole section, kept or dropped, so its content is not searched for
        // further markers.
        from = end + close.size();
    }
    result += QStringView(sql).mid(from);
    return result;
}

} // namespace sql
