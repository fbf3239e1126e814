// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Start-up as the user sees it: from exec to the library window mapped on the display, and to the
// first picture in it, for the application with an empty library and with a library of 10,000
// videos, against a bare Qt Quick window (a QML Window and nothing else) started the same way, on the
// same display, in the same run, in turns. The first round of each is a first launch (the caches of
// compiled QML and of shaders are empty); the median of the later rounds is a later launch, as most
// of a user's are. Run under a display without other clients: xvfb-run -a
// build-bench/bench/StartupBench. STARTUP_ROUNDS sets the rounds (default 9); LUMBREL_BIN names the
// program (default: bin/lumbrel of this build). LUMBREL_REFERENCE_BIN names a second build of the
// program (an older one) that then runs in the same turns, on homes of its own, so that the two
// compare under the same load. Each later launch is also compared with the bare window's (and the
// reference's) of its own round.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Records.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace
{

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int bareWindow(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 1200; height: 800; title: \"Bare\" }");
    return app.exec();
}

// The floor the toolkit sets: a window of Qt Quick Controls in the Fusion style with one control, as
// the library window is, started the same way.
int controlsWindow(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.loadData(
        "import QtQuick\nimport QtQuick.Controls\nApplicationWindow { visible: true; width: "
        "1200; height: 800; title: \"Controls\"; header: ToolBar { Label { text: \"Lumbrel\" } } }");
    return app.exec();
}

// A home of its own: the program's data, settings and caches, kept from round to round.
struct Home {
    QTemporaryDir dir;
    QByteArray path() const { return QFile::encodeName(dir.path()); }
};

void seed(const Home& home, int videos)
{
    const QString folder = home.dir.path() + "/.local/share/Lumbrel";
    QDir().mkpath(folder);
    QDir().mkpath(home.dir.path() + "/.config");
    QDir().mkpath(home.dir.path() + "/.cache");
    QDir().mkpath(home.dir.path() + "/run");
    QFile::setPermissions(home.dir.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Lumbrel::DatabaseManager db(folder + "/library.db", 1);
    const QString now = Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
    db.transactionBlocking([&](Lumbrel::DatabaseSession& session) {
        for (int i = 0; i < videos; ++i) {
            const QString id = QString("v%1").arg(i, 5, 10, QChar('0'));
            session.execute(
                "INSERT INTO videos (id, title, category, duration, filepath, thumbnail_path, date_added, "
                "last_position) VALUES (?, ?, ?, ?, ?, '', ?, ?)",
                {id, QString("Video number %1 with a title of some length").arg(i),
                 QString("Category %1").arg(i % 20), double(60 + i % 3600), QString("/videos/%1.mp4").arg(id),
                 now, double((i % 7) * 10)});
        }
    });
    db.close();
}

// Watches the display for top-level windows being mapped.
class MapWatch
{
public:
    MapWatch()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "no display\n");
            std::exit(1);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~MapWatch() { xcb_disconnect(m_connection); }

    // Drops what came before.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            free(event);
        }
    }

    // The time a top-level window (not an override-redirect popup) is mapped, and that window; a time
    // of -1 after `limitMs`.
    struct Mapped {
        double ms = -1;
        xcb_window_t window = 0;
    };
    Mapped waitForMap(double limitMs)
    {
        const double end = nowMs() + limitMs;
        while (nowMs() < end) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const bool mapped =
                    (event->response_type & 0x7f) == XCB_MAP_NOTIFY && !map->override_redirect;
                const xcb_window_t window = map->window;
                free(event);
                if (mapped) {
                    return {nowMs(), window};
                }
            }
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            poll(&fd, 1, 100);
        }
        return {};
    }

    // The time the mapped window first shows a picture: a row of pixels across its middle differs from
    // what it held when mapped (a display without a compositor tells no frame's end). -1 after
    // `limitMs`, or when the window went away.
    double waitForPicture(xcb_window_t window, double limitMs)
    {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry) {
            return -1;
        }
        const uint16_t width = geometry->width;
        const int16_t middle = int16_t(geometry->height / 2);
        free(geometry);
        const auto row = [&](std::string& pixels) {
            xcb_get_image_reply_t* image = xcb_get_image_reply(
                m_connection,
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, middle, width, 1, ~0u),
                nullptr);
            if (!image) {
                return false;
            }
            pixels.assign(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                          size_t(xcb_get_image_data_length(image)));
            free(image);
            return true;
        };
        std::string mapped;
        std::string now;
        if (!row(mapped)) {
            return -1;
        }
        const double end = nowMs() + limitMs;
        while (nowMs() < end) {
            if (!row(now)) {
                return -1;
            }
            if (now != mapped) {
                return nowMs();
            }
            usleep(1000);
        }
        return -1;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// Exec to the first window mapped, and to its first picture, in ms.
struct Launch {
    double mapped = -1;
    double picture = -1;
};

// Starts the program in the home and times its first window; times of -1 on failure.
Launch launch(MapWatch& watch, const std::vector<std::string>& command, const Home& home)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    const std::string root = home.path().toStdString();
    env["HOME"] = root;
    env["XDG_DATA_HOME"] = root + "/.local/share";
    env["XDG_CONFIG_HOME"] = root + "/.config";
    env["XDG_CACHE_HOME"] = root + "/.cache";
    env["XDG_RUNTIME_DIR"] = root + "/run";
    env["QT_QPA_PLATFORM"] = "xcb";
    env.erase("MESA_SHADER_CACHE_DIR");
    std::vector<std::string> entries;
    for (const auto& [key, value] : env) {
        entries.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    watch.drain();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = nowMs();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return {};
    }
    const MapWatch::Mapped mapped = watch.waitForMap(120000);
    const double picture = mapped.ms < 0 ? -1 : watch.waitForPicture(mapped.window, 120000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (mapped.ms < 0 || picture < 0) {
        return {};
    }
    return {mapped.ms - start, picture - start};
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        return bareWindow(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--controls") == 0) {
        return controlsWindow(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const QString program = qEnvironmentVariableIsSet("LUMBREL_BIN")
                                ? qEnvironmentVariable("LUMBREL_BIN")
                                : QFileInfo(self).absolutePath() + "/../bin/lumbrel";
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "no program at %s (set LUMBREL_BIN)\n", qPrintable(program));
        return 1;
    }
    const int rounds =
        qEnvironmentVariableIsSet("STARTUP_ROUNDS") ? qEnvironmentVariableIntValue("STARTUP_ROUNDS") : 9;

    const QString reference = qEnvironmentVariable("LUMBREL_REFERENCE_BIN");
    if (!reference.isEmpty() && !QFileInfo(reference).isExecutable()) {
        std::fprintf(stderr, "no program at %s (LUMBREL_REFERENCE_BIN)\n", qPrintable(reference));
        return 1;
    }

    Home bareHome, controlsHome, emptyHome, libraryHome, referenceEmptyHome, referenceLibraryHome;
    seed(emptyHome, 0);
    seed(bareHome, 0);
    seed(controlsHome, 0);
    seed(libraryHome, 10000);
    if (!reference.isEmpty()) {
        seed(referenceEmptyHome, 0);
        seed(referenceLibraryHome, 10000);
    }
    MapWatch watch;

    struct Kind {
        const char* name;
        std::vector<std::string> command;
        const Home* home;
        std::vector<double> mapped;
        std::vector<double> pictures;
    };
    std::vector<Kind> kinds = {
        {"bare Qt Quick window", {self.toStdString(), "--bare"}, &bareHome, {}, {}},
        {"Qt Quick Controls window", {self.toStdString(), "--controls"}, &controlsHome, {}, {}},
        {"library window, empty library", {program.toStdString()}, &emptyHome, {}, {}},
        {"library window, 10,000 videos", {program.toStdString()}, &libraryHome, {}, {}},
    };
    if (!reference.isEmpty()) {
        kinds.push_back({"reference, empty library", {reference.toStdString()}, &referenceEmptyHome, {}, {}});
        kinds.push_back(
            {"reference, 10,000 videos", {reference.toStdString()}, &referenceLibraryHome, {}, {}});
    }
    for (int round = 0; round < rounds; ++round) {
        for (Kind& kind : kinds) {
            const Launch times = launch(watch, kind.command, *kind.home);
            if (times.mapped < 0) {
                std::fprintf(stderr, "%s: no window mapped and drawn\n", kind.name);
                return 1;
            }
            kind.mapped.push_back(times.mapped);
            kind.pictures.push_back(times.picture);
        }
    }
    // The load of a shared machine drifts within a run: a launch compared with the one of the same
    // round varies much less than medians taken apart.
    const auto pairedRatio = [](const std::vector<double>& times, const std::vector<double>& base) {
        std::vector<double> ratios;
        for (size_t i = 1; i < times.size(); ++i) {
            ratios.push_back(times[i] / base[i]);
        }
        return median(ratios);
    };
    const auto report = [&](const char* what, std::vector<double> Kind::*times) {
        const std::vector<double>& bare = kinds[0].*times;
        const double bareFirst = bare.front();
        const double bareLater = median({bare.begin() + 1, bare.end()});
        std::printf("exec to %s, %d rounds (first launch; median of the later ones; ratio to the bare "
                    "window's)\n",
                    what, rounds);
        for (const Kind& kind : kinds) {
            const std::vector<double>& all = kind.*times;
            const double first = all.front();
            const double later = median({all.begin() + 1, all.end()});
            std::printf("  %-32s first %7.1f ms (%.2fx)   later %7.1f ms (%.2fx)   all:", kind.name, first,
                        first / bareFirst, later, later / bareLater);
            for (double t : all) {
                std::printf(" %.0f", t);
            }
            std::printf("\n");
        }
        std::printf("later launches, median of the ratios within a round:\n");
        for (size_t i = 1; i < kinds.size(); ++i) {
            std::printf("  %-32s %.2fx the bare window", kinds[i].name, pairedRatio(kinds[i].*times, bare));
            // The program's kinds (after the two windows of the toolkit alone) and the reference's.
            if (i >= 2 && i + 2 < kinds.size()) {
                std::printf(", %.2fx the reference", pairedRatio(kinds[i].*times, kinds[i + 2].*times));
            }
            std::printf("\n");
        }
    };
    report("window mapped", &Kind::mapped);
    // What the user waits for: the window mapped empty is not yet the window.
    report("first picture", &Kind::pictures);
    return 0;
}
