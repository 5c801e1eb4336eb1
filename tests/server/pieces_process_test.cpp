// The selection fetched in pieces from the real server programs, classic and .NET edition, with
// frames kept far smaller than the answer.

#include "runcheck.h"
#include "serverprocess.h"
#include "testdb.h"

#include "server/identity.h"
#include "server/knownstatements.h"

#include "platform/db/datapacket.h"
#include "platform/remote/connection.h"
#include "platform/remote/errors.h"
#include "platform/rtl/datetime.h"

#include <QFile>
#include <QProcess>
#include <QSet>

using namespace servertest;

namespace {

constexpr int kFrame = 8192; // the demo selection's packet is several times that

class PiecesProcessTest : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(startServer(classic, {"--max-frame", QString::number(kFrame)}), "");
    }

    static QVector<remote::ParamValue> selectionParams()
    {
        const RunPeriod may = mayRun();
        return {{"FEC_PAGD", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.from))},
                {"FEC_PAGH", int(db::TFieldType::ftDateTime), rtl::Variant::date(serialOf(may.to))},
                {"FEC_IPER", int(db::TFieldType::ftDateTime),
                 rtl::Variant::date(serialOf(may.from) - 1 + (rtl::MSecsPerDay - 1) / rtl::MSecsPerDay)}};
    }

    // The selection through `c` in pieces: every piece within the frame, the rows of all.
    static db::PacketData fetchSelection(remote::TRemoteConnection &c, int &pieces)
    {
        db::PacketAssembler answer;
        pieces = 0;
        c.fetchPieces("DtsPNmActva", server::selectionCommandText(), selectionParams(), [&](QByteArray &&piece) {
            EXPECT_LE(piece.size(), kFrame);
            ++pieces;
            answer.add(piece);
        });
        return answer.take();
    }

    static void expectWholeSelection(const db::PacketData &packet)
    {
        ASSERT_EQ(packet.rows.size(), demoReport().selected);
        // No row lost or repeated where one piece ends and the next begins.
        QSet<QString> keys;
        for (const QVector<rtl::Variant> &row : packet.rows)
            keys.insert(QString("%1|%2|%3").arg(row[0].toDouble()).arg(row[3].toString()).arg(row[4].toDouble()));
        EXPECT_EQ(keys.size(), packet.rows.size());
    }

    // The selection comes whole in several pieces; a client that reads one frame is told why it
    // gets nothing, and the connection serves on.
    static void expectPiecesAndARefusedFrame(remote::TRemoteConnection &c)
    {
        int pieces = 0;
        expectWholeSelection(fetchSelection(c, pieces));
        EXPECT_GE(pieces, 3);
        try {
            c.fetch("DtsPNmActva", server::selectionCommandText(), selectionParams());
            ADD_FAILURE() << "una respuesta de varias partes no cabe en una trama";
        } catch (const remote::EServerError &e) {
            EXPECT_EQ(e.message(), QString("Respuesta demasiado grande: no cabe en una trama de %1 bytes y el cliente no "
                                           "la recibe por partes")
                                       .arg(kFrame));
        }
        EXPECT_EQ(fetchSelection(c, pieces).rows.size(), demoReport().selected);
    }

    ServerProcess classic;
};

TEST_P(PiecesProcessTest, TheClassicServerSendsASelectionLargerThanItsFrameInPieces)
{
    Apartment apartment;
    remote::TRemoteConnection c;
    openClassic(c, registry);
    QVector<rtl::Variant> login = loginArgs(password);
    ASSERT_EQ(c.call("ProgramLogin", login).toInt(), 0) << rtl::VarToStr(login[2]).toStdString();

    expectPiecesAndARefusedFrame(c);
}

TEST_P(PiecesProcessTest, TheNetEditionPassesTheClassicServersPiecesOn)
{
    ServerProcess bridge;
    ASSERT_EQ(bridge.start({"--bridge", "--register", "--max-frame", QString::number(kFrame)}, registry), "");
    Apartment apartment;
    remote::TRemoteConnection c;
    openNetEdition(c, registry);
    QVector<rtl::Variant> login = loginArgs(password);
    ASSERT_EQ(c.call("ProgramLogin", login).toInt(), 0) << rtl::VarToStr(login[2]).toStdString();

    // Without pieces the bridge asks the classic server for one frame, which refuses.
    expectPiecesAndARefusedFrame(c);
}

TEST(ServerFrameOption, AFrameLimitOutsideItsRangeIsRefusedBeforeAnythingStarts)
{
    QTemporaryDir dir;
    for (const char *value : {"0", "4095", "mucho", "1073741825", "-1"}) {
        SCOPED_TRACE(value);
        QProcess p;
        p.start(QNMACTVA_SERVER, {"--listen", "127.0.0.1:0", "--db", dir.filePath("nada.db"), "--max-frame", value});
        ASSERT_TRUE(p.waitForFinished(20'000));
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed(),
                  "qnmactva-server: La opción --max-frame espera un número entero entre 4096 y 1073741824.");
        EXPECT_FALSE(QFile::exists(dir.filePath("nada.db"))); // checked before the database is touched
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PiecesProcessTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

} // namespace
