// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/MediaClips.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/Media/Thumbnail.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <vlc/libvlc_version.h>
#include <vlc/vlc.h>

using Norvane::VLCError;
using Norvane::VLCInstance;

// Creates real libvlc engines and checks which arguments they keep, how the shared one is handed
// out and how options are read from an argument list. Option queries work as static functions over
// a list and as members over an engine's own arguments. The log test requests thumbnails of a
// missing and a present clip to make libvlc produce messages, first with standard error sent to a
// file, then with a Qt message handler that collects lines under a mutex. That handler is
// process-wide, so the test reinstalls the one it replaced.
TEST(VLCInstance, CreatesEnginesWithDefaultsOrOwnArguments)
{
    auto plain = VLCInstance::create();
    ASSERT_NE(plain->pointer(), nullptr);
    EXPECT_TRUE(plain->arguments().isEmpty());

    auto headless =
        VLCInstance::create({"--aout=adummy", "--vout=dummy"}, QString("App"), QString("App/1.0"));
    ASSERT_NE(headless->pointer(), nullptr);
    // An engine's own arguments come back exactly as given, with no defaults mixed in.
    EXPECT_EQ(headless->arguments(), QStringList({"--aout=adummy", "--vout=dummy"}));
    headless->setUserAgent("Other", "Other/2");
    headless->setAppID("org.example.app", "1.0", "app");

    EXPECT_EQ(VLCInstance::defaultArguments(),
              QStringList({"--no-video-title-show", "--no-snapshot-preview"}));
}

// Creation is started through the future and the instance is then requested directly, so the two
// routes overlap. Both must deliver the same object, and result() waits if it is not ready yet.
TEST(VLCInstance, SharedInstanceIsCreatedOnceWithDefaultArguments)
{
    auto future = VLCInstance::prepareShared();
    auto first = VLCInstance::shared();
    EXPECT_EQ(future.result(), first);
    EXPECT_EQ(VLCInstance::shared(), first);
    EXPECT_EQ(first->arguments(), VLCInstance::defaultArguments());
}

TEST(VLCInstance, UnknownOptionFailsWithInstanceCreationFailed)
{
    try {
        VLCInstance instance({"--this-option-does-not-exist-anywhere"});
        // FAIL returns from the test without throwing a VLCError, so the handler below sees only
        // what the constructor threw.
        FAIL() << "libvlc accepted an unknown option";
    } catch (const VLCError& error) {
        EXPECT_TRUE(error.isInstanceCreationFailed());
        EXPECT_EQ(error.description(), "Failed to create libVLC instance");
    }
}

TEST(VLCInstance, EngineFacts)
{
    EXPECT_TRUE(VLCInstance::version().startsWith("3.0."));
    // The version text comes from the libvlc library loaded at run time, whereas
    // LIBVLC_VERSION_INT below is fixed by the headers this test is compiled with.
    EXPECT_EQ(VLCInstance::version(), QString::fromUtf8(libvlc_get_version()));
    EXPECT_FALSE(VLCInstance::compiler().isEmpty());
    EXPECT_EQ(VLCInstance::abiVersion(), LIBVLC_VERSION_INT);
}

// The last occurrence wins, whichever form it is written in. The name must match in full, so
// neither "--vouts" nor "--vout-filter=x" counts as "vout".
TEST(VLCInstance, OptionQueries)
{
    struct ValueCase {
        QStringList arguments;
        // Empty when the option has no value at all, as for a trailing "--vout"; "--vout=" does
        // have a value, the empty string. This is why presence is tracked separately.
        std::optional<QString> vout;
        bool hasVout;
    };
    const ValueCase cases[] = {
        {{"--vout=a", "--vout=b"}, "b", true},
        {{"--vout", "x", "--vout=y"}, "y", true},
        {{"--vout="}, "", true},
        {{"--aout=adummy", "--vout"}, std::nullopt, true},
        {{"--vouts"}, std::nullopt, false},
        {{"--vout-filter=x"}, std::nullopt, false},
        {{}, std::nullopt, false},
        // A flag followed by another option takes that option as its value.
        {{"--vout", "--no-audio"}, "--no-audio", true},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(VLCInstance::optionValue(c.arguments, "vout"), c.vout)
            << c.arguments.join(' ').toStdString();
        EXPECT_EQ(VLCInstance::hasOption(c.arguments, "vout"), c.hasVout)
            << c.arguments.join(' ').toStdString();
    }
    // The list is split at commas, each piece is trimmed, and blank pieces and duplicates are
    // dropped: four pieces leave two names.
    EXPECT_EQ(VLCInstance::optionValueSet({"--codec= avcodec, ,videotoolbox ,avcodec"}, "codec"),
              QSet<QString>({"avcodec", "videotoolbox"}));
    EXPECT_TRUE(VLCInstance::optionValueSet({"--vout=x"}, "codec").isEmpty());

    // The members read the arguments the engine was made with.
    auto instance = VLCInstance::create({"--vout=dummy", "--codec=avcodec,,none"});
    EXPECT_TRUE(instance->hasOption("vout"));
    EXPECT_EQ(instance->optionValue("vout"), QString("dummy"));
    EXPECT_EQ(instance->optionValueSet("codec"), QSet<QString>({"avcodec", "none"}));
    EXPECT_FALSE(instance->usesNativeMacVideoOutput());
}

// With no output named, the native one is assumed. A named output must be one of its two
// spellings, and "--no-video" overrides it whether it comes before or after.
TEST(VLCInstance, UsesNativeMacVideoOutput)
{
    struct Case {
        QStringList arguments;
        bool expected;
    };
    const Case cases[] = {
        {{"--vout=macosx"}, true},
        {{"--vout=vout_macosx"}, true},
        {{"--vout", "opengl"}, false},
        {{"--no-video", "--vout=macosx"}, false},
        {{"--vout=macosx", "--no-video"}, false},
        {{"--force-darwin-legacy-display"}, false},
        {{}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VLCInstance::usesNativeMacVideoOutput(c.arguments), c.expected)
            << c.arguments.join(' ').toStdString();
    }
}

namespace
{

// Everything written to the process's standard error while it exists.
class StandardErrorCapture
{
public:
    StandardErrorCapture() : m_file(TestSupport::homeFolder() + "/stderr-capture.txt")
    {
        // Flushes text buffered earlier to the old destination, so it does not end up in the
        // capture file.
        std::fflush(stderr);
        // Keeps a duplicate of the original descriptor, because redirecting descriptor 2 would
        // otherwise lose the way back. Working on the descriptor also catches output that
        // libraries in the process write.
        m_saved = ::dup(2);
        const int fd = ::open(m_file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Covers a scope left without calling text(); after text() this does nothing.
    ~StandardErrorCapture() { restore(); }
    QString text()
    {
        // Ends the capture first: the flush in restore() moves the remaining output into the file
        // before it is read.
        restore();
        QFile file(m_file);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            // Must happen while descriptor 2 still points to the file, or buffered text would
            // escape to the terminal.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            // Marks the descriptor as given back, so a second call neither redirects again nor
            // closes a number that may since have been reused.
            m_saved = -1;
        }
    }
    QString m_file;
    int m_saved = -1;
};

// Guards the list, because Qt calls a message handler on whichever thread logs, and the test reads
// from its own thread.
std::mutex g_messagesMutex;
QStringList g_messages;

void collectLibvlcMessages(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // The category can be null. Wrapping it in a QByteArray compares the characters instead of the
    // addresses. Messages of other categories are dropped while this handler is installed.
    if (context.category && QByteArray(context.category) == "norvane.libvlc") {
        std::lock_guard lock(g_messagesMutex);
        g_messages << text;
    }
}

// Empties the list while returning it, so each call yields only what arrived since the previous
// one.
QStringList takeMessages()
{
    std::lock_guard lock(g_messagesMutex);
    return std::exchange(g_messages, {});
}

} // namespace

TEST(VLCInstanceLog, GoesToItsQtCategoryNeverToTheTerminal)
{
    const QLoggingCategory& category = VLCInstance::libvlcLogCategory();
    EXPECT_STREQ(category.categoryName(), "norvane.libvlc");
    EXPECT_FALSE(category.isDebugEnabled());
    EXPECT_FALSE(category.isInfoEnabled());
    EXPECT_FALSE(category.isWarningEnabled());
    EXPECT_FALSE(category.isCriticalEnabled()) << "off by default";

    // The application's own arguments: no dummy audio output asked for.
    auto instance = VLCInstance::create(VLCInstance::defaultArguments());
    const QString clip = MediaClips::wide();
    const QString missing = TestSupport::homeFolder() + "/no-such-clip.mp4";
    // Builds a new Media on every call, so a failed request leaves nothing behind in the item used
    // next.
    const auto thumbnail = [&](const QString& path) {
        return Norvane::Media::fromPath(path, *instance)
            ->thumbnailAndWait(Norvane::Duration::fromMilliseconds(500), 160, 0, false,
                               Norvane::ThumbnailSeekMode::precise,
                               Norvane::Duration::fromMilliseconds(20000), instance);
    };
    {
        StandardErrorCapture capture;
        EXPECT_TRUE(MediaClips::errorOf([&] { thumbnail(missing); }).has_value());
        EXPECT_FALSE(thumbnail(clip).isEmpty());
        const QString printed = capture.text();
        EXPECT_FALSE(printed.contains("error:") || printed.contains("PulseAudio") ||
                     printed.contains("unable to open"))
            << printed.toStdString();
    }

    // Turned on, the lines arrive as messages of the category; the thumbnail players probe only
    // the dummy audio output.
    QLoggingCategory::setFilterRules("norvane.libvlc.debug=true\nnorvane.libvlc.info=true\n"
                                     "norvane.libvlc.warning=true\nnorvane.libvlc.critical=true");
    const QtMessageHandler previous = qInstallMessageHandler(collectLibvlcMessages);
    EXPECT_TRUE(MediaClips::errorOf([&] { thumbnail(missing); }).has_value());
    EXPECT_FALSE(thumbnail(clip).isEmpty());
    QStringList messages = takeMessages();
    EXPECT_FALSE(messages.filter("cannot open file").isEmpty()) << messages.join('\n').toStdString();
    const QStringList probes = messages.filter("looking for audio output module");
    // Without this check the loop below would pass even if no probe had been logged.
    EXPECT_FALSE(probes.isEmpty());
    for (const QString& probe : probes) {
        EXPECT_TRUE(probe.contains("adummy")) << probe.toStdString();
    }

    // A subscriber takes the levels it asks for; the rest still goes to the category.
    {
        Norvane::EventStream<Norvane::LogEntry> errors = instance->subscribe(Norvane::LogLevel::error);
        // Lines logged before the broadcaster is installed would still go to the category, so the
        // test waits for it and then discards what has been collected so far.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return instance->logBroadcaster().isInstalled(); }));
        takeMessages();
        EXPECT_TRUE(MediaClips::errorOf([&] { thumbnail(missing); }).has_value());
        bool sawError = false;
        // Other errors are skipped until the expected line appears. An empty result ends the loop,
        // so a missing line fails the check below.
        while (const auto entry = errors.next(std::chrono::milliseconds(2000))) {
            if (entry->message.contains("cannot open file")) {
                sawError = true;
                break;
            }
        }
        EXPECT_TRUE(sawError);
        messages = takeMessages();
        // A level taken by the subscriber must not reach the category a second time.
        EXPECT_TRUE(messages.filter("cannot open file").isEmpty());
        EXPECT_FALSE(messages.isEmpty()) << "the debug lines";
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}
