#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace
{

// The exit status of a command line that cannot be followed.
constexpr int kUsageError = 2;

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;

    CommandLine() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
            QStringLiteral("A fast, native browser and player for your local video library."));
        // "-platform" is one word, as Qt's own options are written, not eight letters.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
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

// --help and --version are answered before there is a display, a window or a library.
std::optional<int> answerWithoutDisplay(int argc, char** argv)
{
    CommandLine line;
    // Unknown options may be Qt's own: they are judged once the application has taken those.
    line.parser.parse(argumentsOf(argc, argv));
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

// What is left once Qt has taken its options: anything but --help-all is a mistake.
std::optional<int> refuseTheRest(const QCoreApplication& app)
{
    CommandLine line;
    QString error;
    if (!line.parser.parse(app.arguments())) {
        error = line.parser.errorText();
    } else if (!line.parser.positionalArguments().isEmpty()) {
        error =
            QStringLiteral("Unexpected argument '%1'.").arg(line.parser.positionalArguments().constFirst());
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "lumbrel: %s\nTry 'lumbrel --help' for more information.\n", qPrintable(error));
        return kUsageError;
    }
    // --help-all lists Qt's options too, which only the application knows; it ends the process.
    line.parser.process(app);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = answerWithoutDisplay(argc, argv)) {
        return *status;
    }

    Platform::tuneAllocatorForPictures();
    // QApplication, not QGuiApplication: the file and folder dialogs are widgets.
    QApplication app(argc, argv);
    Lumbrel::LumbrelApp::configure();
    if (const std::optional<int> status = refuseTheRest(app)) {
        return *status;
    }

    // Another instance runs on this library: it shows its window, and this start ends.
    switch (Lumbrel::LumbrelApp::claimInstance()) {
    case Lumbrel::LumbrelApp::Claim::primary:
        break;
    case Lumbrel::LumbrelApp::Claim::handedOver:
        return 0;
    case Lumbrel::LumbrelApp::Claim::busy:
        qWarning("Lumbrel is already running on this library and does not answer.");
        return 1;
    }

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
