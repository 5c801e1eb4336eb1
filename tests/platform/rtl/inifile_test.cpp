#include "platform/rtl/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <optional>

using rtl::TIniFile;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in QString's own
// namespace, outside the unnamed one below. Without it a failed comparison would print the string
// as a container of characters instead of readable text.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The installation's settings file as the product writes it: CRLF lines, a comment, a stray line
// before the first section, and the odd lines a hand-edited file collects.
const char *const SettingsText = "; settings of the installation\r\n"
                                 "stray=before any section\r\n"
                                 "[FormatoFechaServidor]\r\n"
                                 "Formato = dd/mm/yyyy hh:nn \r\n"
                                 "[VERSION]\r\n"
                                 "MSSQL=80\r\n"
                                 "Quoted=\"  spaced  \"\r\n"
                                 "Single='x'\r\n"
                                 "Lone=\"\r\n"
                                 "Empty=\r\n"
                                 "Dup=first\r\n"
                                 "Dup=second\r\n"
                                 ";Commented=1\r\n"
                                 "noequals line\r\n"
                                 "Inline=a;b\r\n"
                                 "Eq=a=b\r\n"
                                 "[Numbers]\r\n"
                                 "Plain=42\r\n"
                                 "Padded=  42  \r\n"
                                 "Hex=$1F\r\n"
                                 "HexC=0x1F\r\n"
                                 "Neg=-5\r\n"
                                 "Bad=12a\r\n"
                                 "Over=2147483648\r\n"
                                 "Min=-2147483648\r\n"
                                 "AllOnes=$FFFFFFFF\r\n"
                                 "Empty=\r\n"
                                 "QuotedNum=\"7\"\r\n"
                                 "Octal=&17\r\n"
                                 "Binary=%101\r\n"
                                 "HexX=x1F\r\n"
                                 "[Vac\xC3\xAD"
                                 "a]\r\n"
                                 "[version]\r\n"
                                 "Later=hidden by the first VERSION\r\n";

// Gives a test its own folder standing for "C:\" and puts QANTOR_WINROOT back afterwards.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // `qgetenv` returns an empty array both for an unset variable and for an empty one, so the
        // two cases are told apart here.
        if (qEnvironmentVariableIsSet("QANTOR_WINROOT"))
            m_savedRoot = qgetenv("QANTOR_WINROOT");
        qputenv("QANTOR_WINROOT", m_root.path().toLocal8Bit());
    }
    void TearDown() override
    {
        // No saved value means the variable did not exist before the test, so it is removed rather
        // than left empty. This also repairs the environment after a test that unset the variable
        // itself.
        if (m_savedRoot)
            qputenv("QANTOR_WINROOT", *m_savedRoot);
        else
            qunsetenv("QANTOR_WINROOT");
    }

    // Writes a file below the root; `relative` uses '/' and the letter case stored on disk.
    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_root.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        // Opened without the Text flag, so CRLF and encoded bytes reach the disk unchanged.
        // WriteOnly truncates, which lets a test reuse one file name for successive contents.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Stored in other letter case than the product's two spellings of the path.
    void writeSettings() { write(QStringLiteral("QANTOR/version/TEXTOS.INI"), SettingsText); }

    // GoogleTest builds a new fixture for each test, so no files carry over; the folder is deleted
    // with the fixture, after `TearDown`.
    QTemporaryDir m_root;
    std::optional<QByteArray> m_savedRoot;
};

// One lookup that serves two checks: the string returned and whether the key counts as existing.
struct StringRow {
    const char *name;
    const char *section;
    const char *key;
    const char *expected; // nullptr: the default comes back and the key does not exist
};

// Expected values as Free Pascal's TIniFile reads the same file.
const StringRow StringRows[] = {
    {"exact names, value trimmed", "FormatoFechaServidor", "Formato", "dd/mm/yyyy hh:nn"},
    {"section and key in other case", "formatofechaservidor", "FORMATO", "dd/mm/yyyy hh:nn"},
    {"plain value", "VERSION", "MSSQL", "80"},
    {"quotes removed, inner blanks kept", "VERSION", "Quoted", "  spaced  "},
    {"single quotes removed", "VERSION", "Single", "x"},
    {"a lone quote is kept", "VERSION", "Lone", "\""},
    {"empty value is empty, not the default", "VERSION", "Empty", ""},
    {"first of repeated keys", "VERSION", "Dup", "first"},
    {"comment line", "VERSION", "Commented", nullptr},
    {"comment line by its text", "VERSION", ";Commented", nullptr},
    {"line without equals", "VERSION", "noequals line", nullptr},
    {"semicolon inside a value", "VERSION", "Inline", "a;b"},
    {"value after the first equals", "VERSION", "Eq", "a=b"},
    {"repeated section is not read", "VERSION", "Later", nullptr},
    {"missing key", "VERSION", "Missing", nullptr},
    {"missing section", "Nope", "MSSQL", nullptr},
    {"line before any section", "", "stray", nullptr},
    {"asked key is not trimmed", "VERSION", " MSSQL", nullptr},
};

TEST_F(IniFileTest, ReadStringAndValueExists)
{
    writeSettings();
    const TIniFile ini(QStringLiteral("C:\\Qantor\\Version\\Textos.ini"));
    for (const StringRow &row : StringRows) {
        SCOPED_TRACE(row.name);
        const QString value = ini.ReadString(QString::fromUtf8(row.section), QString::fromUtf8(row.key),
                                             QStringLiteral("DEF"));
        EXPECT_EQ(value, row.expected ? QString::fromUtf8(row.expected) : QStringLiteral("DEF"));
        EXPECT_EQ(ini.ValueExists(QString::fromUtf8(row.section), QString::fromUtf8(row.key)), row.expected != nullptr);
    }
}

TEST_F(IniFileTest, ReadInteger)
{
    struct Row {
        const char *key;
        int32_t expected;
    };
    // The default is -99. "Over" deviates from Free Pascal, whose decimal reader wraps 2147483648 to
    // -2147483648; a value outside 32 bits is not a whole number of the type and gives the default.
    const Row rows[] = {
        {"Plain", 42}, {"Padded", 42},   {"Hex", 31},     {"HexC", 31},   {"Neg", -5},      {"Bad", -99},
        {"Over", -99}, {"Min", INT_MIN}, {"AllOnes", -1}, {"Empty", -99}, {"QuotedNum", 7}, {"Missing", -99},
        // The runtime's integer reader takes every base prefix it knows (StrToIntDef).
        {"Octal", 15}, {"Binary", 5}, {"HexX", 31},
    };
    writeSettings();
    const TIniFile ini(QStringLiteral("c:\\qantor\\version\\textos.ini"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("numbers"), QString::fromUtf8(row.key), -99), row.expected);
    }
}

TEST_F(IniFileTest, SectionExistsOnlyWithKeys)
{
    writeSettings();
    const TIniFile ini(QStringLiteral("C:\\Qantor\\Version\\Textos.ini"));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("version")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("Numbers")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Vacía"))); // present but holds no key
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Nope")));
}

TEST_F(IniFileTest, PathsThatNameNoFileReadAsEmpty)
{
    writeSettings();
    const QString existing = QStringLiteral("C:\\Qantor\\Version\\Textos.ini");
    struct Row {
        const char *name;
        QString path;
        bool unsetRoot;
    };
    const Row rows[] = {
        {"missing file", QStringLiteral("C:\\Qantor\\Version\\Otro.ini"), false},
        {"missing folder", QStringLiteral("C:\\Qantor\\Nada\\Textos.ini"), false},
        {"other drive", QStringLiteral("D:\\Qantor\\Version\\Textos.ini"), false},
        {"a folder, not a file", QStringLiteral("C:\\Qantor\\Version"), false},
        {"no folder stands for C:", existing, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.unsetRoot)
            qunsetenv("QANTOR_WINROOT");
        const TIniFile ini(row.path);
        EXPECT_EQ(ini.ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), QStringLiteral("65")),
                  QStringLiteral("65"));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65), 65);
        EXPECT_FALSE(ini.SectionExists(QStringLiteral("VERSION")));
    }
}

TEST_F(IniFileTest, MapWindowsPathPrefersTheExactName)
{
    // Needs a case-sensitive file system, where "Data" and "data" are two folders; otherwise the
    // second write would replace the first file.
    write(QStringLiteral("Data/a.ini"), "[s]\nk=upper\n");
    write(QStringLiteral("data/a.ini"), "[s]\nk=lower\n");
    const QString root = QDir::cleanPath(m_root.path());
    // The exact folder name "data" wins over "Data", and then "A.INI" falls back to the stored
    // "a.ini".
    EXPECT_EQ(rtl::MapWindowsPath(QStringLiteral("C:\\data\\A.INI")), root + QStringLiteral("/data/a.ini"));
    EXPECT_EQ(rtl::MapWindowsPath(QStringLiteral("c:\\Data\\a.ini")), root + QStringLiteral("/Data/a.ini"));
    EXPECT_EQ(rtl::MapWindowsPath(QStringLiteral("c:/DATA/x.ini")), root + QStringLiteral("/Data/x.ini"))
        << "a missing file keeps its written name below the matched folder";
    // "DATA" equals neither folder name exactly, and the value "upper" shows that reading picks
    // the same "Data" folder as the mapping above.
    EXPECT_EQ(TIniFile(QStringLiteral("C:\\DATA\\A.ini")).ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()),
              QStringLiteral("upper"));
    EXPECT_EQ(rtl::MapWindowsPath(QStringLiteral("\\\\server\\share\\a.ini")), QString());
}

TEST_F(IniFileTest, TextEncodings)
{
    struct Row {
        const char *name;
        QByteArray bytes;
    };
    const char16_t utf16Text[] = u"[Nómina]\nTítulo=Actualización\n";
    const QByteArray utf16le(reinterpret_cast<const char *>(utf16Text), sizeof utf16Text - sizeof(char16_t));
    const Row rows[] = {
        {"UTF-8", QByteArray("[Nómina]\nTítulo=Actualización\n")},
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF[Nómina]\nTítulo=Actualización\n")},
        {"Latin-1", QByteArray("[N\xF3mina]\nT\xEDtulo=Actualizaci\xF3n\n")},
        {"UTF-16 with BOM", QByteArray("\xFF\xFE", 2) + utf16le},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write(QStringLiteral("enc.ini"), row.bytes);
        const TIniFile ini(QStringLiteral("C:\\ENC.INI"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("NÓMINA"), QStringLiteral("título"), QString()),
                  QStringLiteral("Actualización"));
    }
}

TEST_F(IniFileTest, PlainLocalPathsWork)
{
    write(QStringLiteral("local.ini"), "[A]\nB=c\n");
    // An absolute path of the host system, without a drive letter; only the letter case of the
    // file name differs from the disk.
    const TIniFile ini(m_root.filePath(QStringLiteral("LOCAL.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("b"), QString()), QStringLiteral("c"));
}

} // namespace
