// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace
{

// The exit status of a command line that cannot be followed.
constexpr int kUsageError = 2;
// The exit status of a start that cannot open a window.
constexpr int kCannotStart = 1;

// The options Qt's own start takes out of the command line (QCoreApplication, QGuiApplication, its X11
// platform and QApplication): accepted here, unlisted, so that the whole line is judged before a display
// is opened.
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},
    {"qwindowtitle", true},    {"title", true},
    {"qwindowicon", true},     {"icon", true},
    {"reverse", false},        {"session", true},
    {"testability", false},    {"qmljsdebugger", true},
    {"display", true},         {"name", true},
    {"sync", false},           {"nograb", false},
    {"dograb", false},         {"visual", true},
    {"style", true},           {"stylesheet", true},
    {"widgetcount", false},
};

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption newWindow{
        QStringLiteral("new-window"),
        QStringLiteral("Open another library window (in the copy already running, when there is one).")};

    CommandLine() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
            QStringLiteral("A fast, native browser and player for your local video library."));
        // "-platform" is one word, as Qt's own options are written, not eight letters.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(newWindow);
        for (const QtOption& qt : kQtOptions) {
            QCommandLineOption option(QString::fromLatin1(qt.name));
            if (qt.takesValue) {
                option.setValueName(QStringLiteral("value"));
            }
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

// The whole command line is judged, and help and the version answered, before there is a display, a
// window or a library. nullopt: the program goes on.
std::optional<int> answerWithoutDisplay(int argc, char** argv, CommandLine& line)
{
    QString error;
    if (!line.parser.parse(argumentsOf(argc, argv))) {
        error = line.parser.errorText();
    } else if (!line.parser.positionalArguments().isEmpty()) {
        error =
            QStringLiteral("Unexpected argument '%1'.").arg(line.parser.positionalArguments().constFirst());
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "lumbrel: %s\nTry 'lumbrel --help' for more information.\n", qPrintable(error));
        return kUsageError;
    }
    if (line.parser.isSet(QStringLiteral("help-all"))) {
        // Qt's options are listed by the application object; one on the display-less platform lists
        // them without a display. Showing the help ends the process.
        char platformOption[] = "-platform";
        char platform[] = "minimal";
        char helpAll[] = "--help-all";
        char* helpArgv[] = {argv[0], platformOption, platform, helpAll, nullptr};
        int helpArgc = 4;
        QApplication app(helpArgc, helpArgv);
        line.parser.process(app);
        return 0;
    }
    if (!line.parser.isSet(line.help) && !line.parser.isSet(line.version)) {
        return std::nullopt;
    }
    // The usage line names the program as it was started.
    QCoreApplication core(argc, argv);
    if (line.parser.isSet(line.help)) {
        std::fputs(qPrintable(line.parser.helpText()), stdout);
    } else {
        const QString version = Lumbrel::WindowRegistry::versionText(QStringLiteral(LUMBREL_VERSION));
        std::printf("Lumbrel %s\n", qPrintable(version));
    }
    return 0;
}

// While the application object connects to the display, Qt's own lines about it are held back: when no
// display can be reached, Qt aborts after several lines of them, and the start says so in one line
// instead. When it connects, they are passed on as they came.
class DisplayConnection
{
public:
    DisplayConnection() { s_previous = qInstallMessageHandler(&DisplayConnection::hold); }
    ~DisplayConnection()
    {
        qInstallMessageHandler(s_previous);
        const std::lock_guard lock(s_mutex);
        for (const Held& held : std::as_const(s_held)) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
            s_previous(held.type, context, held.message);
        }
        s_held.clear();
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString message;
    };
    // Bounded: Qt says a few lines here, not a flood.
    static constexpr qsizetype kMostHeld = 64;

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtFatalMsg) {
            std::fputs("lumbrel: cannot connect to a display: Lumbrel needs a graphical session (X11 or "
                       "Wayland).\n",
                       stderr);
            std::fflush(stderr);
            std::_Exit(kCannotStart);
        }
        // The platform's own threads (Wayland's event thread) may speak meanwhile.
        const std::lock_guard lock(s_mutex);
        if (s_held.size() < kMostHeld) {
            s_held.append({type, QByteArray(context.category ? context.category : "default"), message});
        }
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QList<Held> s_held;
    static inline std::mutex s_mutex;
};

} // namespace

// How long a later start waits for a starting instance to answer: it answers once its first window is
// made. A sanitized build makes that window several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kClaimPatienceMs = 80000;
#else
constexpr int kClaimPatienceMs = 20000;
#endif

int main(int argc, char** argv)
{
    CommandLine line;
    if (const std::optional<int> status = answerWithoutDisplay(argc, argv, line)) {
        return *status;
    }
    const auto request = line.parser.isSet(line.newWindow) ? Lumbrel::LumbrelApp::Request::newLibraryWindow
                                                           : Lumbrel::LumbrelApp::Request::showLibraryWindow;

    Platform::tuneAllocatorForPictures();
    std::optional<DisplayConnection> connecting(std::in_place);
    // QApplication, not QGuiApplication: the file and folder dialogs are widgets.
    QApplication app(argc, argv);
    connecting.reset();
    Lumbrel::LumbrelApp::configure();

    // Another instance runs on this library: it shows its window (or opens another), and this start ends.
    switch (Lumbrel::LumbrelApp::claimInstance(kClaimPatienceMs, request)) {
    case Lumbrel::LumbrelApp::Claim::primary:
        break;
    case Lumbrel::LumbrelApp::Claim::handedOver:
        return 0;
    case Lumbrel::LumbrelApp::Claim::busy:
        qWarning("Lumbrel is already running on this library and does not answer.");
        return 1;
    case Lumbrel::LumbrelApp::Claim::refused:
        std::fprintf(stderr, "lumbrel: %s\n", qPrintable(Lumbrel::LumbrelApp::claimProblem()));
        return kCannotStart;
    }

    Lumbrel::LumbrelApp::removeLeftoversInBackground();
    Lumbrel::LumbrelApp::connectSessionBusInBackground();
    Lumbrel::LumbrelApp::openLibraryInBackground();

    int status = 0;
    {
        // The engine begins reading the library window's QML on its loader thread.
        Lumbrel::LumbrelApp shell;
        if (!shell.start()) {
            return 1;
        }
        status = app.exec();
    }
    // The windows' native players are released on the background pool; that ends before the
    // application object and the statics go.
    Platform::waitForBackgroundWork();
    return status;
}
