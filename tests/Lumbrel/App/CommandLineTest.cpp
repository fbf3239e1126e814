// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The program's command line, on the built binary, with no display at all (no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM): the whole line is judged before a display is looked for. --help, --help-all and
// --version answer without a window, a hand-over to a running instance or the library; anything unknown
// is refused with status 2; a start that finds no display says so in one line, with status 1.
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
    // What the run left in its home folder besides the folders made for it.
    QStringList leftBehind;
};

// One run of the program in a home folder of its own, where no display server is named and Qt is
// given none.
ProgramRun runProgram(const QStringList& arguments)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("QT_LOGGING_RULES", "lumbrel.*.debug=true");
    env.remove("LUMBREL_TEST_HOME");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(LUMBREL_APP_BINARY, arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = "the program did not end";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    // The library folder, the settings, the instance's socket and lock: none may appear. (Qt's own
    // caches, such as fontconfig's, are not the program's.)
    for (const QString& folder : {QString(".local"), QString(".config"), QString("run")}) {
        QDirIterator it(home.filePath(folder),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            run.leftBehind.append(QDir(home.path()).relativeFilePath(it.next()));
        }
    }
    return run;
}

QString programVersion()
{
    return Lumbrel::WindowRegistry::versionText(QStringLiteral(LUMBREL_VERSION));
}

} // namespace

TEST(CommandLineTest, HelpAndVersionAnswerWithoutADisplayAndTouchNothing)
{
    struct Case {
        QStringList arguments;
        QString expectedOut;
    };
    const QString version = "Lumbrel " + programVersion() + "\n";
    const Case cases[] = {
        {{"--version"}, version},
        {{"-v"}, version},
        // Qt's own options are no mistake before the program knows them.
        {{"-platform", "xcb", "--version"}, version},
        {{"--help"}, {}},
        {{"-h"}, {}},
    };
    for (const Case& c : cases) {
        const QString name = c.arguments.join(' ');
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << name.toStdString() << "\n" << run.err.toStdString();
        EXPECT_EQ(run.err, "") << name.toStdString();
        EXPECT_EQ(run.leftBehind, QStringList()) << name.toStdString();
        if (!c.expectedOut.isEmpty()) {
            EXPECT_EQ(run.out, c.expectedOut) << name.toStdString();
        } else {
            // The usage line names the program; the options are listed with what they do.
            EXPECT_TRUE(run.out.startsWith("Usage: " LUMBREL_APP_BINARY " [options]\n"))
                << run.out.toStdString();
            EXPECT_TRUE(run.out.contains("A fast, native browser and player for your local video library."));
            EXPECT_TRUE(run.out.contains(QRegularExpression("-h, --help +\\S")));
            EXPECT_TRUE(run.out.contains(QRegularExpression("-v, --version +\\S")));
            EXPECT_TRUE(run.out.contains(QRegularExpression("--new-window +\\S")));
            EXPECT_TRUE(run.out.contains(QRegularExpression("--help-all +\\S")));
            // Qt's own options are accepted, not listed.
            EXPECT_FALSE(run.out.contains("-platform")) << run.out.toStdString();
        }
    }
}

TEST(CommandLineTest, HelpAllListsQtsOptionsTooWithoutADisplay)
{
    const ProgramRun run = runProgram({"--help-all"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.leftBehind, QStringList());
    EXPECT_TRUE(run.out.startsWith("Usage: " LUMBREL_APP_BINARY " [options]\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression("--new-window +\\S")));
    // QGuiApplication's options, which only its object knows.
    EXPECT_TRUE(run.out.contains(QRegularExpression("-platform <[^>]+> +\\S"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression("--reverse +\\S"))) << run.out.toStdString();
}

TEST(CommandLineTest, AStartWithoutADisplaySaysSoInOneLine)
{
    const QStringList cases[] = {
        {},
        {"--new-window"},
        // The display Qt is told to use cannot be reached either.
        {"-platform", "xcb"},
    };
    for (const QStringList& arguments : cases) {
        const QString name = arguments.join(' ');
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.exitCode, 1) << name.toStdString() << "\n" << run.err.toStdString();
        EXPECT_EQ(
            run.err,
            "lumbrel: cannot connect to a display: Lumbrel needs a graphical session (X11 or Wayland).\n")
            << name.toStdString();
        EXPECT_EQ(run.out, "") << name.toStdString();
        EXPECT_EQ(run.leftBehind, QStringList()) << name.toStdString();
    }
}

TEST(CommandLineTest, TheVersionIsTheOneTheAboutWindowShows)
{
    Lumbrel::LumbrelApp::configure();
    const ProgramRun run = runProgram({"--version"});
    EXPECT_FALSE(programVersion().isEmpty());
    EXPECT_EQ(run.out, "Lumbrel " + Lumbrel::WindowRegistry::aboutVersion() + "\n");
}

// Wayland compositors find the window's icon through the desktop entry the application names.
TEST(CommandLineTest, TheApplicationNamesItsInstalledDesktopEntry)
{
    Lumbrel::LumbrelApp::configure();
    // The fixtures' folder is a name only (it may not exist): the path is cleaned as text.
    const QString entry = QDir::cleanPath(QStringLiteral(LUMBREL_TEST_FIXTURES "/../../packaging/") +
                                          QGuiApplication::desktopFileName() + QStringLiteral(".desktop"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.lumbrel.Lumbrel");
    EXPECT_TRUE(QFileInfo::exists(entry)) << entry.toStdString();
}

TEST(CommandLineTest, AnUnknownOptionOrAnArgumentIsRefusedWithStatusTwo)
{
    struct Case {
        QStringList arguments;
        QString message;
    };
    const Case cases[] = {
        {{"--bogus"}, "lumbrel: Unknown option 'bogus'."},
        {{"-x"}, "lumbrel: Unknown option 'x'."},
        // Qt takes its own options; only the rest is refused.
        {{"-style", "Fusion", "--no-such-thing"}, "lumbrel: Unknown option 'no-such-thing'."},
        {{"/videos/film.mp4"}, "lumbrel: Unexpected argument '/videos/film.mp4'."},
        {{"--new-window", "/videos/film.mp4"}, "lumbrel: Unexpected argument '/videos/film.mp4'."},
        // A Qt option that needs a value, without one.
        {{"-platform"}, "lumbrel: Missing value after '-platform'."},
    };
    for (const Case& c : cases) {
        const QString name = c.arguments.join(' ');
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << name.toStdString() << "\n" << run.err.toStdString();
        EXPECT_EQ(run.err, c.message + "\nTry 'lumbrel --help' for more information.\n")
            << name.toStdString();
        EXPECT_EQ(run.out, "") << name.toStdString();
        EXPECT_EQ(run.leftBehind, QStringList()) << name.toStdString();
    }
}
