/*
 * Runs update checks against a feed served by a local HTTP server and compares the sentence left
 * for the user. A test stores the feed address in the settings or leaves it out, builds an
 * UpdaterController, and runs check to its end before reading lastCheckResult. The address lives
 * in stored settings that outlast a test, so the fixture removes it before and after. The server's
 * list of requested targets shows whether a feed was fetched at all.
 */
#include "Lumbrel/UpdaterController.h"
#include "Lumbrel/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Lumbrel::UpdaterController;

namespace
{

// The versions sit in different places: elements in the first item, an enclosure attribute in the
// second. Taking 140 for the first item's version would make it beat both 1.10 and 2.0.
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
      <enclosure url="https://example.org/Lumbrel-1.10.tar.gz" sparkle:version="1.10" length="1"/>
    </item>
  </channel>
</rss>)";

class Updater : public ::testing::Test
{
protected:
    QSettings settings{"Lumbrel", "Lumbrel"};
    LocalHttpServer server;

    void SetUp() override { settings.remove("LumbrelUpdateFeedURL"); }
    void TearDown() override { settings.remove("LumbrelUpdateFeedURL"); }
    void setFeed(const QString& text)
    {
        // The controller reads the address through settings of its own, so the value is synced at
        // once.
        settings.setValue("LumbrelUpdateFeedURL", text);
        settings.sync();
    }
};

} // namespace

TEST_F(Updater, FeedAddressIsTheStoredTextVerbatim)
{
    EXPECT_EQ(UpdaterController::feedURLString(), std::nullopt);
    setFeed("  not even an address ");
    EXPECT_EQ(UpdaterController::feedURLString(), "  not even an address ");
    // An empty address that is stored stays distinct from no address, which gives nullopt.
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
    EXPECT_TRUE(server.targets().isEmpty());
}

TEST_F(Updater, OnlyHttpsFeedsAreRead)
{
    setFeed(server.url("/appcast.xml").toString());
    // With false the local server's address is refused; the tests that pass true read from the
    // same kind of address.
    UpdaterController updater({"1.0", false});
    EXPECT_FALSE(updater.canCheckForUpdates());
    TestSupport::run(updater.check());
    EXPECT_EQ(updater.lastCheckResult(), "The update feed address must be an https:// address.");
    EXPECT_TRUE(server.targets().isEmpty());
}

TEST_F(Updater, ComparesTheNewestVersionOfTheFeed)
{
    setFeed(server.url("/appcast.xml").toString());
    server.answer(200, kAppcast);
    struct Case {
        const char* current;
        const char* result;
    };
    // 1.9 against 1.10 tells number order from text order: as text "1.9" would be the later one.
    for (const Case& c :
         {Case{"1.9", "Lumbrel 1.10 is available. You have version 1.9."},
          Case{"1.10", "Lumbrel 1.10 is up to date."}, Case{"2.0", "Lumbrel 2.0 is up to date."}}) {
        UpdaterController updater({c.current, true});
        EXPECT_TRUE(updater.canCheckForUpdates());
        // The spy is attached before the check starts, or the first of the two notices would be
        // missed.
        QSignalSpy can(&updater, &UpdaterController::canCheckForUpdatesChanged);
        TestSupport::run(updater.check());
        EXPECT_EQ(updater.lastCheckResult(), c.result);
        // Off while the check ran, on again afterwards: one notice each way.
        EXPECT_EQ(can.count(), 2);
        EXPECT_TRUE(updater.canCheckForUpdates());
        EXPECT_FALSE(updater.isChecking());
    }
    EXPECT_EQ(server.targets().last(), "/appcast.xml");
}

TEST_F(Updater, AFeedThatCannotBeReadIsReported)
{
    setFeed(server.url("/appcast.xml").toString());
    UpdaterController updater({"1.0", true});
    server.answer(404, "missing");
    TestSupport::run(updater.check());
    EXPECT_TRUE(updater.lastCheckResult().startsWith("Could not check for updates: "))
        << updater.lastCheckResult().toStdString();
    // Well-formed and answered with 200, but without a version: a different failure from the 404
    // above.
    server.answer(200, "<rss><channel><item><title>no version</title></item></channel></rss>");
    TestSupport::run(updater.check());
    EXPECT_EQ(updater.lastCheckResult(), "Could not check for updates: the update feed names no version.");
}
