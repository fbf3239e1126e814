// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/YouTubeMetadataService.h"
#include "Lumbrel/FakeTools.h"
#include "Lumbrel/LocalHttpServer.h"
#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Lumbrel::YouTubeDownloadService;
using Lumbrel::YouTubeMetadataService;
using Metadata = YouTubeMetadataService::YouTubeMetadata;

namespace
{
// Checks the two ways of getting a video's channel, description and upload date, from the JSON
// printed by the tool and from an oEmbed request over HTTP, along with the helpers that read file
// names, dates and JSON. Each fixture has a fetch() that calls one way directly for this shared id
// and waits for the result, after the test has set what the fake tool or the local server will
// answer. Throughout, an empty optional means that there was no usable answer, while an empty
// Metadata means a valid JSON object without a usable key.
const QString kId = "dQw4w9WgXcQ";
}

TEST(YouTubeMetadataService, IdFromFileName)
{
    // The id must be the last thing before the extension, in brackets or after a hyphen. In "T
    // [dQw4w9WgXcQ].en.srt" the ".en" stands between, so a subtitle file yields no id.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"/v/Never Gonna [dQw4w9WgXcQ].mp4", "dQw4w9WgXcQ"},
        {"/v/Talk-dQw4w9WgXcQ.webm", "dQw4w9WgXcQ"},
        {"/v/T [dQw4w9WgXcQ].en.srt", std::nullopt},
        {"/v/T [dQw4w9WgXcQ] extra.mp4", std::nullopt},
        {"/v/T [dQw4w9WgXc].mp4", std::nullopt},
        {"/v/T [dQw4w9WgXcQQ].mp4", std::nullopt},
        {"/v/T [dQw4w9WgXcé].mp4", std::nullopt},
        {"/v/Plain title.mp4", std::nullopt},
    };
    for (const auto& [path, id] : cases) {
        EXPECT_EQ(YouTubeMetadataService::youTubeId(QUrl::fromLocalFile(QString::fromUtf8(path))), id)
            << path;
    }
}

class ToolMetadata : public ::testing::Test
{
protected:
    FakeToolFolder tools;
    // Must stay above the service, which is constructed from it.
    YouTubeDownloadService downloads{{tools.folder()}};
    // The fake tool answers at once; the time-out only has to cut the slow one short, also on a busy machine.
    YouTubeMetadataService service{downloads, YouTubeMetadataService::defaultOEmbedEndpoint(), 10s, 5s};

    // Calls the tool's way alone, so an answer from oEmbed cannot hide a failure.
    std::optional<Metadata> fetch() { return TestSupport::run(service.fetchViaYtDlp(kId)); }
};

TEST_F(ToolMetadata, AsksForTheJsonDescriptionOfTheWatchPage)
{
    // Both names are given to show that channel wins over uploader. The \n is a JSON escape inside
    // a raw string, so it becomes a line break only when parsed.
    tools.setJson(
        R"({"channel": "Rick Astley", "uploader": "RickAstleyVEVO", "description": "Line one\nLine two",
                      "upload_date": "20091025"})");
    EXPECT_EQ(fetch(), (Metadata{"Rick Astley", "Line one\nLine two", "2009-10-25"}));
    EXPECT_EQ(tools.lastArguments(), QStringList({"--dump-json", "--no-warnings", "--skip-download",
                                                  "https://www.youtube.com/watch?v=" + kId}));
}

TEST_F(ToolMetadata, ReadsTheKeysItUnderstands)
{
    // A bad value costs only its own key. A channel that is null falls back to uploader, a channel
    // of 7 is dropped while the description stays, and a date must be eight digits, so "2009102",
    // "2009102x" and "2009-10-25" are left out. A top-level array is refused even if its element
    // holds a channel.
    const std::pair<const char*, std::optional<Metadata>> cases[] = {
        {R"({"uploader": "Up", "description": "d"})", Metadata{"Up", "d", std::nullopt}},
        {R"({"channel": null, "uploader": "Up"})", Metadata{"Up", std::nullopt, std::nullopt}},
        {R"({"channel": 7, "description": "d", "upload_date": "2009-10-25"})",
         Metadata{std::nullopt, "d", std::nullopt}},
        {R"({"channel": "C", "upload_date": "2009102"})", Metadata{"C", std::nullopt, std::nullopt}},
        {R"({"channel": "C", "upload_date": "2009102x"})", Metadata{"C", std::nullopt, std::nullopt}},
        {R"({})", Metadata{}},
        {R"([{"channel": "C"}])", std::nullopt},
        {R"(not json)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        tools.setJson(json);
        EXPECT_EQ(fetch(), expected) << json;
    }
}

TEST(YouTubeMetadataService, OnlyARealUploadDateIsKept)
{
    // Eight digits are not enough, the day must exist: 20240229 passes because 2024 is a leap
    // year, 20230229 does not, and neither do month 13 or day 00.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"20091025", "2009-10-25"}, {"20240229", "2024-02-29"},  {"99999999", std::nullopt},
        {"20230229", std::nullopt}, {"20241301", std::nullopt},  {"20240100", std::nullopt},
        {"00000000", std::nullopt}, {"2009-10-2", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(YouTubeMetadataService::formatUploadDate(QString::fromUtf8(text)), expected) << text;
    }
    // Digits of other scripts are no date either.
    EXPECT_EQ(YouTubeMetadataService::formatUploadDate(QString::fromUtf8("٢٠٠٩١٠٢٥")), std::nullopt);
}

TEST(YouTubeMetadataService, ControlCharactersAreLeftOutAndTheDescriptionIsCapped)
{
    const auto metadata = YouTubeMetadataService::parseToolJSON(
        R"({"channel": "Ch\u0001an\u007fnel\u0085\tX", "description": "Line\u0001 one\nLine\ttwo\u009f\r"})");
    ASSERT_TRUE(metadata);
    // A channel is a single line, so the tab ends up as a space, whereas the description below
    // keeps its tab and line break.
    EXPECT_EQ(metadata->channel, "Channel X");
    EXPECT_EQ(metadata->description, "Line one\nLine\ttwo");

    // One 2 MB word: kept up to the limit, ending in "…".
    const QByteArray word(2 * 1024 * 1024, 'w');
    const auto huge = YouTubeMetadataService::parseToolJSON("{\"description\": \"" + word + "\"}");
    ASSERT_TRUE(huge && huge->description);
    // The "…" counts towards the limit, so one letter fewer than the limit is kept in front of it.
    EXPECT_EQ(huge->description->size(), YouTubeMetadataService::kMaxDescriptionLength);
    EXPECT_TRUE(huge->description->endsWith(QChar(0x2026)));
    const QString atLimit(YouTubeMetadataService::kMaxDescriptionLength, 'a');
    // A text of exactly the limit is left whole, with no "…" added.
    EXPECT_EQ(
        YouTubeMetadataService::parseToolJSON("{\"description\": \"" + atLimit.toUtf8() + "\"}")->description,
        atLimit);
}

TEST_F(ToolMetadata, JsonBeyondItsLimitGivesNothing)
{
    // More than the reader keeps: cut JSON is no answer, and it is not held whole in memory.
    QByteArray json = "{\"channel\": \"C\", \"padding\": \"";
    // The padding alone fills the limit, so the text around it pushes the whole over. The channel
    // stands at the front, within the part that is kept, and must still not be reported.
    json += QByteArray(YouTubeMetadataService::kMaxToolJsonBytes, 'p');
    json += "\"}";
    tools.setJson(json);
    EXPECT_EQ(fetch(), std::nullopt);
}

TEST_F(ToolMetadata, FailuresGiveNothing)
{
    // The JSON is valid, so the empty results below come from the tool's failure or delay and not
    // from its text.
    tools.setJson(R"({"channel": "C"})");
    tools.setMode("fail");
    EXPECT_EQ(fetch(), std::nullopt);

    tools.setMode("slow");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(fetch(), std::nullopt);
    // The bound lies between the fixture's time-outs of 10 s and 5 s and the tool's 30 s, which
    // leaves room for a busy machine.
    EXPECT_LT(clock.elapsed(), 25000) << "the slow tool runs 30 s: the time-out ended it";

    const YouTubeDownloadService none{{tools.path("nothing-here")}};
    const YouTubeMetadataService missing{none};
    // The earlier runs recorded their arguments, and the last check would find those if they were
    // not cleared first.
    tools.forgetArguments();
    EXPECT_EQ(TestSupport::run(missing.fetchViaYtDlp(kId)), std::nullopt);
    EXPECT_EQ(tools.lastArguments(), std::nullopt);
}

// Points the service at a local server, so no request leaves the machine. The server must be
// declared before the service, whose endpoint is taken from it.
class OEmbed : public ::testing::Test
{
protected:
    LocalHttpServer server;
    // An explicit empty list means no tool folders at all, while plain braces would choose the
    // default ones.
    YouTubeDownloadService downloads{QStringList{}};
    YouTubeMetadataService service{downloads, server.url("/oembed"), 5s};

    std::optional<Metadata> fetch() { return TestSupport::run(service.fetchViaOEmbed(kId)); }
};

TEST_F(OEmbed, ReadsTheAuthorOfTheWatchPage)
{
    server.answer(200, R"({"title": "T", "author_name": "Rick Astley", "author_url": "https://x"})");
    // Only author_name is used, as the channel. Description and date stay empty on this way.
    EXPECT_EQ(fetch(), (Metadata{"Rick Astley", std::nullopt, std::nullopt}));
    ASSERT_EQ(server.targets().size(), 1);
    // The server records the request target, a path with its query and no host.
    const QUrl asked(QString::fromUtf8(server.targets().first()));
    EXPECT_EQ(asked.path(), "/oembed");
    const QUrlQuery query(asked);
    // Decoded fully, because the watch address travels percent-encoded inside the query. The order
    // of the two items is compared as well.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{"url", "https://www.youtube.com/watch?v=" + kId},
                                                  {"format", "json"}}));
}

TEST_F(OEmbed, AnswersOtherThanAJsonObjectWith200GiveNothing)
{
    // Status and shape are judged before the content. An object with 200 counts as an answer even
    // if author_name is absent or a number, but a good author_name under 401, 404 or 500 is
    // ignored.
    const std::tuple<int, const char*, std::optional<Metadata>> cases[] = {
        {200, R"({"title": "no author"})", Metadata{}}, {200, R"({"author_name": 5})", Metadata{}},
        {200, R"(["author_name"])", std::nullopt},      {200, "<html>", std::nullopt},
        {401, R"({"author_name": "x"})", std::nullopt}, {404, R"({"author_name": "x"})", std::nullopt},
        {500, R"({"author_name": "x"})", std::nullopt},
    };
    for (const auto& [status, body, expected] : cases) {
        server.answer(status, body);
        EXPECT_EQ(fetch(), expected) << status << " " << body;
    }
}

TEST_F(OEmbed, SlowAnswerPastTheTimeOutGivesNothing)
{
    // The answer is valid and merely held back for 30000 ms, so an empty result can only come from
    // the 5 s time-out.
    server.answer(200, R"({"author_name": "Late"})", 30000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_LT(clock.elapsed(), 25000) << "the answer comes after 30 s: the time-out ended the request";
}
