/*
 * Runs the libVLC engine wrapper against the real library: how engines are made, shared and
 * refused, what they report about their version, and how option lists are read. The option queries
 * come in two forms, static ones that take an argument list and member ones that read the
 * instance's own, so the tables below need no engine and one instance at the end shows that both
 * forms agree.
 */
#include "Norvane/VLCError.h"
#include "Norvane/VLCInstance.h"

#include <gtest/gtest.h>

#include <vlc/libvlc_version.h>
#include <vlc/vlc.h>

using Norvane::VLCError;
using Norvane::VLCInstance;


TEST(VLCInstance, CreatesEnginesWithDefaultsOrOwnArguments)
{
    // With no arguments given, the list stays empty: defaultArguments() is not filled in here,
    // while the shared instance does carry it.
    auto plain = VLCInstance::create();
    ASSERT_NE(plain->pointer(), nullptr);
    EXPECT_TRUE(plain->arguments().isEmpty());

    auto headless = VLCInstance::create({"--aout=adummy", "--vout=dummy"}, QString("App"), QString("App/1.0"));
    ASSERT_NE(headless->pointer(), nullptr);
    EXPECT_EQ(headless->arguments(), QStringList({"--aout=adummy", "--vout=dummy"}));
    headless->setUserAgent("Other", "Other/2");
    headless->setAppID("org.example.app", "1.0", "app");

    EXPECT_EQ(VLCInstance::defaultArguments(),
              QStringList({"--no-video-title-show", "--no-snapshot-preview"}));
}

TEST(VLCInstance, SharedInstanceIsCreatedOnceWithDefaultArguments)
{
    // The future and shared() must lead to the same object, so warming up early and asking
    // directly may not make two engines. result() waits until the future has finished.
    auto future = VLCInstance::prepareShared();
    auto first = VLCInstance::shared();
    EXPECT_EQ(future.result(), first);
    EXPECT_EQ(VLCInstance::shared(), first);
    EXPECT_EQ(first->arguments(), VLCInstance::defaultArguments());
}

TEST(VLCInstance, UnknownOptionFailsWithInstanceCreationFailed)
{
    // FAIL() is reached when the constructor does not throw. An exception of another type passes
    // this handler and gtest reports it as a failure.
    try {
        VLCInstance instance({"--this-option-does-not-exist-anywhere"});
        FAIL() << "libvlc accepted an unknown option";
    } catch (const VLCError& error) {
        EXPECT_TRUE(error.isInstanceCreationFailed());
        EXPECT_EQ(error.description(), "Failed to create libVLC instance");
    }
}

TEST(VLCInstance, EngineFacts)
{
    EXPECT_TRUE(VLCInstance::version().startsWith("3.0."));
    EXPECT_EQ(VLCInstance::version(), QString::fromUtf8(libvlc_get_version()));
    EXPECT_FALSE(VLCInstance::compiler().isEmpty());
    EXPECT_EQ(VLCInstance::abiVersion(), LIBVLC_VERSION_INT);
}

TEST(VLCInstance, OptionQueries)
{
    // A missing value (nullopt) differs from an empty one (""), and presence is kept apart from
    // both: a trailing "--vout" is present without a value. The last occurrence wins, and longer
    // names such as "--vouts" must not match.
    struct ValueCase {
        QStringList arguments;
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
        EXPECT_EQ(VLCInstance::optionValue(c.arguments, "vout"), c.vout) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(VLCInstance::hasOption(c.arguments, "vout"), c.hasVout) << c.arguments.join(' ').toStdString();
    }
    // The value is cut at commas into four pieces; blanks are trimmed, the empty piece is dropped
    // and the repeated avcodec merges, which leaves two.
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

TEST(VLCInstance, UsesNativeMacVideoOutput)
{
    struct Case {
        QStringList arguments;
        bool expected;
    };
    // An empty list counts as native, and "--no-video" overrules "--vout=macosx" on either side of
    // it.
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
