// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/UpdaterController.h"
#include "Lumbrel/LocalHttpServer.h"

#include "support/TestSupport.h"
#include "support/Waiting.h"
#include <QPointer>
#include <QTimer>

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using Lumbrel::UpdaterController;

namespace
{

// Stores a feed address in the settings, lets UpdaterController check it against a server inside
// this process, and compares the resulting text, page and signals. The controller reads the
// address from the same settings key that the fixture writes and clears, so a test stores it
// before it starts a check. LocalHttpServer gives short fixed answers, while StreamingFeed gives
// bodies that do not end by themselves, for the size and time limits. The second controller option
// must be true for these plain http addresses to be accepted.
const QByteArray kAppcast = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Lumbrel</title>
    <item>
      <title>1.4</title>
      <sparkle:version>140</sparkle:version>
      <sparkle:shortVersionString>1.4</sparkle:shortVersionString>
      <enclosure url="https://example.org/Lumbrel-1.4.tar.gz" length="1"/>
    </item>
    <item>
      <title>1.10</title>
      <link>https://example.org/lumbrel/1.10</link>
      <enclosure url="https://example.org/Lumbrel-1.10.tar.gz" sparkle:version="1.10" length="1"/>
    </item>
  </channel>
</rss>)";

// A feed server that never stops sending (up to a safety limit), optionally declaring a length first,
// or that trickles one byte at a time.
class StreamingFeed : public QObject
{
public:
    // endless and declared share fill() and differ only in the Content-Length header; trickle is
    // driven by the timer instead.
    enum class Kind { endless, declared, trickle };
    explicit StreamingFeed(Kind kind, qint64 declaredLength = 0) : m_kind(kind), m_declared(declaredLength)
    {
        // No port is given, so the system picks a free one, which url() reads back.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it returns null.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { begin(socket); });
            }
        });
        // Ten ticks a second: a time limit of 1500 ms leaves room for about 15 single bytes.
        m_trickle.setInterval(100);
        QObject::connect(&m_trickle, &QTimer::timeout, this, [this] {
            if (m_socket) {
                m_socket->write(" ");
                m_sent += 1;
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(m_server.serverPort()));
    }
    qint64 sent() const { return m_sent; }

private:
    // Answers the first request that arrives, whatever its path. readyRead can fire again for the
    // same socket or for a second one; that input is read and dropped, so the headers go out once.
    void begin(QTcpSocket* socket)
    {
        if (m_socket) {
            socket->readAll();
            return;
        }
        socket->readAll();
        m_socket = socket;
        // Without a Content-Length the body lasts until the connection closes, so the client
        // cannot learn its size in advance.
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n";
        if (m_kind == Kind::declared) {
            head += "Content-Length: " + QByteArray::number(m_declared) + "\r\n";
        }
        socket->write(head + "\r\n<rss><channel>");
        if (m_kind == Kind::trickle) {
            m_trickle.start();
            return;
        }
        // Sending goes at the client's pace: whenever queued bytes leave the socket, fill() tops
        // the queue up again.
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { fill(); });
        fill();
    }
    void fill()
    {
        // From an empty queue, 16 chunks of 65536 bytes reach the 1 MiB mark (1 << 20) and end the
        // loop until bytesWritten calls again.
        static const QByteArray chunk = QByteArray(65536, ' ');
        // Never more than a little queued here, and never more than 512 MB in all.
        while (m_socket && m_socket->bytesToWrite() < 1 << 20 && m_sent < (qint64(512) << 20)) {
            m_socket->write(chunk);
            m_sent += chunk.size();
        }
    }

    Kind m_kind;
    qint64 m_declared;
    QTcpServer m_server;
    // Becomes null by itself when the socket is deleted; the timer and fill() test it before they
    // write.
    QPointer<QTcpSocket> m_socket;
    QTimer m_trickle;
    // Counts bytes handed to the socket, not bytes the client has read, and leaves out the headers
    // and the opening tags.
    qint64 m_sent = 0;
};

// The most memory this process has held so far, in bytes.
qint64 peakMemory()
{
    // Linux keeps the peak here. If the file cannot be opened the result is 0.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The line reads like "VmHWM:   12345 kB": cutting 6 characters and trimming leaves
            // "12345 kB", and the first word times 1024 gives 12641280 bytes.
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// The settings outlive a test, so the key is removed on both sides: an address left over from one
// test would change what the next one sees.
class Updater : public ::testing::Test
{
protected:
    QSettings settings{"Lumbrel", "Lumbrel"};
    LocalHttpServer server;

    void SetUp() override { settings.remove("LumbrelUpdateFeedURL"); }
    void TearDown() override { settings.remove("LumbrelUpdateFeedURL"); }
    void setFeed(const QString& text)
    {
        settings.setValue("LumbrelUpdateFeedURL", text);
        // Puts the value in storage at once instead of at a later turn of the event loop.
        settings.sync();
    }
};

} // namespace

// A missing key gives nullopt and a stored empty text gives "", so callers can tell the two apart.
// Spaces at either end survive.
TEST_F(Updater, FeedAddressIsTheStoredTextVerbatim)
{
    EXPECT_EQ(UpdaterController::feedURLString(), std::nullopt);
    setFeed("  not even an address ");
    EXPECT_EQ(UpdaterController::feedURLString(), "  not even an address ");
    setFeed("");
    EXPECT_EQ(UpdaterController::feedURLString(), "");
}

TEST_F(Updater, WithoutAFeedNothingHappensAndTheUserIsTold)
{
    UpdaterController updater;
    EXPECT_FALSE(updater.canCheckForUpdates());
    TestSupport::run(updater.check());
    EXPECT_EQ(updater.lastCheckResult(),
              "No update feed is configured, so Lumbrel cannot check for updates.");
    // No request reached the server, so the check ended before any network use.
    EXPECT_TRUE(server.targets().isEmpty());
}

TEST_F(Updater, OnlyHttpsFeedsAreRead)
{
    setFeed(server.url("/appcast.xml").toString());
    // With false as the second option the same kind of address that later tests read is refused,
    // before a request is made.
    UpdaterController updater({"1.0", false});
    EXPECT_FALSE(updater.canCheckForUpdates());
    TestSupport::run(updater.check());
    EXPECT_EQ(updater.lastCheckResult(), "The update feed address must be an https:// address.");
    EXPECT_TRUE(server.targets().isEmpty());
}

TEST_F(Updater, ComparesTheNewestVersionOfTheFeed)
{
    setFeed(server.url("/appcast.xml").toString());
    // 1.10 is newest only if the parts are compared as numbers; as text, "1.4" would win. The
    // first item also carries 140, which would beat 1.10 if it were compared in place of the short
    // version 1.4.
    server.answer(200, kAppcast);
    struct Case {
        const char* current;
        const char* result;
    };
    for (const Case& c :
         {Case{"1.9", "Lumbrel 1.10 is available. You have version 1.9."},
          Case{"1.10", "Lumbrel 1.10 is up to date."}, Case{"2.0", "Lumbrel 2.0 is up to date."}}) {
        UpdaterController updater({c.current, true});
        EXPECT_TRUE(updater.canCheckForUpdates());
        // Connected after construction, so that notices sent while the updater is being built are
        // not counted.
        QSignalSpy can(&updater, &UpdaterController::canCheckForUpdatesChanged);
        TestSupport::run(updater.check());
        EXPECT_EQ(updater.lastCheckResult(), c.result);
        // Off while the check ran, on again afterwards: one notice each way.
        EXPECT_EQ(can.count(), 2);
        EXPECT_TRUE(updater.canCheckForUpdates());
        EXPECT_FALSE(updater.isChecking());
        // Where to get it comes only with a newer version.
        EXPECT_EQ(updater.lastCheckPage(),
                  QString(c.current) == "1.9" ? "https://example.org/lumbrel/1.10" : "");
    }
    EXPECT_EQ(server.targets().last(), "/appcast.xml");
}

// A link takes precedence over the enclosure, and a refused link does not fall back to it: the
// first case has an https enclosure and still gives no page. The version is reported in each case,
// with or without a page.
TEST_F(Updater, OnlyASecurePageIsOfferedAsWhereToGetIt)
{
    setFeed(server.url("/appcast.xml").toString());
    const std::pair<const char*, const char*> cases[] = {
        {"<link>http://example.org/plain</link><enclosure url=\"https://example.org/a.tar.gz\"/>", ""},
        {"<enclosure url=\"https://example.org/a.tar.gz\"/>", "https://example.org/a.tar.gz"},
        {"<link>javascript:alert(1)</link>", ""},
        {"", ""},
    };
    for (const auto& [inside, page] : cases) {
        // The version element declares the sparkle prefix itself, because this rss element does
        // not.
        server.answer(200,
                      QByteArray("<rss><channel><item><sparkle:version "
                                 "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">2.0"
                                 "</sparkle:version>") +
                          inside + "</item></channel></rss>");
        UpdaterController updater({"1.0", true});
        TestSupport::run(updater.check());
        EXPECT_EQ(updater.lastCheckResult(), "Lumbrel 2.0 is available. You have version 1.0.") << inside;
        EXPECT_EQ(updater.lastCheckPage(), page) << inside;
    }
}

TEST_F(Updater, AFeedThatKeepsComingIsRefusedWithBoundedMemory)
{
    // An endless answer, and one that declares 80 MB: each refused once past the limit.
    const std::pair<StreamingFeed::Kind, qint64> feeds[] = {
        {StreamingFeed::Kind::endless, 0}, {StreamingFeed::Kind::declared, qint64(80) << 20}};
    for (const auto& [kind, length] : feeds) {
        StreamingFeed feed(kind, length);
        setFeed(feed.url().toString());
        UpdaterController updater({"1.0", true});
        // The peak can only rise, so the difference later shows just what the check added,
        // including the feed's own queue in this process.
        const qint64 before = peakMemory();
        TestSupport::run(updater.check());
        EXPECT_EQ(updater.lastCheckResult(), "Could not check for updates: the update feed is too large.");
        EXPECT_FALSE(updater.isChecking());
        // 64 MiB lies below both the 80 MiB declared and the 512 MiB the feed could send, so
        // holding a whole body would break this bound.
        EXPECT_LT(peakMemory() - before, qint64(64) << 20);
        EXPECT_LT(feed.sent(), qint64(64) << 20);
    }
}

TEST_F(Updater, AFeedThatTricklesInIsStoppedAtTheTimeLimit)
{
    // Each byte comes well within the transfer time-out, which alone would let it run for ever.
    StreamingFeed feed(StreamingFeed::Kind::trickle);
    setFeed(feed.url().toString());
    UpdaterController::Options options{"1.0", true};
    // Far shorter than the feed would run, since the trickle has no end of its own.
    options.timeLimit = std::chrono::milliseconds(1500);
    UpdaterController updater(options);
    // The stopped transfer is not read any more: Qt has nothing to warn about.
    static QStringList warnings;
    // The list is static because a message handler is a plain function pointer and its lambda
    // cannot capture; being static, it must be emptied first.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.append(text); });
    TestSupport::run(updater.check());
    // The old handler returns before the assertions, so their outcome cannot leave this one
    // installed.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList());
    EXPECT_EQ(updater.lastCheckResult(),
              "Could not check for updates: the update feed took too long to arrive.");
    // At least one byte was sent after the headers, so the stop came during the transfer and not
    // while connecting.
    EXPECT_GT(feed.sent(), 0);
    EXPECT_TRUE(updater.canCheckForUpdates());
}

TEST_F(Updater, CanCheckFollowsTheFeedSettingWhileRunning)
{
    UpdaterController updater({"1.0", true});
    EXPECT_FALSE(updater.canCheckForUpdates());
    // Set after the start, as Settings, an editor or another instance would.
    setFeed(server.url("/appcast.xml").toString());
    // Nothing is called on the updater to announce the change; it has to notice the stored value
    // itself, within 10 seconds.
    EXPECT_TRUE(TestSupport::waitFor([&] { return updater.canCheckForUpdates(); }, 10000));
    settings.remove("LumbrelUpdateFeedURL");
    settings.sync();
    EXPECT_TRUE(TestSupport::waitFor([&] { return !updater.canCheckForUpdates(); }, 10000));
}

TEST_F(Updater, AFeedThatCannotBeReadIsReported)
{
    setFeed(server.url("/appcast.xml").toString());
    UpdaterController updater({"1.0", true});
    server.answer(404, "missing");
    TestSupport::run(updater.check());
    // Just the prefix is compared, as the rest depends on how the failed request is worded.
    EXPECT_TRUE(updater.lastCheckResult().startsWith("Could not check for updates: "))
        << updater.lastCheckResult().toStdString();
    server.answer(200, "<rss><channel><item><title>no version</title></item></channel></rss>");
    // The same updater runs a second check, so the new result must replace the one from the 404.
    TestSupport::run(updater.check());
    EXPECT_EQ(updater.lastCheckResult(), "Could not check for updates: the update feed names no version.");
}
