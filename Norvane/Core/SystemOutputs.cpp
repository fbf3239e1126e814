// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/SystemOutputs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtGlobal>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Norvane
{

// Works out whether this machine can play sound and whether VDPAU has a driver, and turns the
// answers into extra libvlc arguments. withMachineOutputs() is where it comes together: it
// redirects alsa-lib's messages first, then runs a probe only for an option the caller left open.
// Each probe keeps its answer in a function-local static, so a device or driver that appears later
// is not noticed by the running process. The sound and VDPAU libraries are opened with dlopen()
// and their functions looked up by name, so a missing library simply counts as nothing found.
Q_LOGGING_CATEGORY(lcAlsa, "norvane.alsa", QtWarningMsg)
Q_LOGGING_CATEGORY(lcOutputs, "norvane.outputs", QtWarningMsg)

namespace
{

// alsa-lib's C interface, as far as it is used here (asoundlib.h is not needed to load it).
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);
using AlsaPcmOpen = int (*)(void** pcm, const char* name, int stream, int mode);
using AlsaPcmClose = int (*)(void* pcm);
constexpr int kAlsaPlayback = 0;
constexpr int kAlsaNonBlocking = 1;

extern "C" void alsaErrorToCategory(const char* file, int line, const char* function, int error,
                                    const char* format, ...)
{
    if (!lcAlsa().isDebugEnabled()) {
        return;
    }
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The formatted text is passed as a "%s" argument, so percent signs in it are not read as a
    // second format.
    QMessageLogger().debug(lcAlsa(), "%s:%d (%s): %s (error %d)", file ? file : "?", line,
                           function ? function : "?", text, error);
}

// alsa-lib stays loaded for good: libvlc's ALSA output loads the same library, which then keeps the
// handler set here.
void* alsaLibrary()
{
    static void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    return library;
}

bool hasSoundServer()
{
    // A non-empty PULSE_SERVER settles the question without connecting; otherwise the socket file
    // must exist, for example /run/user/1000/pulse/native.
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
}

bool argumentGiven(const QStringList& arguments, const QString& name)
{
    const QString flag = QStringLiteral("--") + name;
    for (const QString& argument : arguments) {
        // The "=" keeps longer option names apart: for "aout", both "--aout" and "--aout=pulse"
        // match, but "--aout-rate" does not.
        if (argument == flag || argument.startsWith(flag + QLatin1Char('='))) {
            return true;
        }
    }
    return false;
}

} // namespace

void quietSoundLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = alsaLibrary();
        if (!library) {
            return;
        }
        if (auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(library, "snd_lib_error_set_handler"))) {
            set(&alsaErrorToCategory);
        }
    });
}

bool hasSoundDevice()
{
    static const bool found = [] {
        if (hasSoundServer()) {
            return true;
        }
        // The handler has to be in place before snd_pcm_open(), because a failed open is what
        // makes alsa-lib print.
        quietSoundLibrary();
        void* library = alsaLibrary();
        if (!library) {
            return false;
        }
        auto open = reinterpret_cast<AlsaPcmOpen>(dlsym(library, "snd_pcm_open"));
        auto close = reinterpret_cast<AlsaPcmClose>(dlsym(library, "snd_pcm_close"));
        if (!open || !close) {
            return false;
        }
        void* pcm = nullptr;
        // Opening without blocking makes a busy device return an error instead of holding up the
        // caller.
        if (open(&pcm, "default", kAlsaPlayback, kAlsaNonBlocking) != 0 || !pcm) {
            return false;
        }
        close(pcm);
        return true;
    }();
    return found;
}

bool hasVdpauDriver()
{
    static const bool found = [] {
        QString folder = qEnvironmentVariable("VDPAU_DRIVER_PATH");
        if (folder.isEmpty()) {
            // libvdpau's own default: the "vdpau" folder beside it.
            Dl_info info{};
            // RTLD_NOLOAD returns a handle only if the library is already in the process, so that
            // copy is preferred over loading one.
            void* library = dlopen("libvdpau.so.1", RTLD_LAZY | RTLD_NOLOAD);
            if (!library) {
                library = dlopen("libvdpau.so.1", RTLD_LAZY);
            }
            void* symbol = library ? dlsym(library, "vdp_device_create_x11") : nullptr;
            // dladdr() names the file that holds the symbol: /usr/lib/libvdpau.so.1 leads to the
            // folder /usr/lib/vdpau.
            if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname) {
                return false; // no libvdpau: nothing would try it
            }
            folder =
                QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/vdpau");
        }
        // VDPAU_DRIVER narrows the search: "nvidia" looks for libvdpau_nvidia.so*. Only file names
        // are matched; no driver is loaded.
        const QString wanted = qEnvironmentVariable("VDPAU_DRIVER");
        const QStringList drivers =
            QDir(folder).entryList({wanted.isEmpty() ? QStringLiteral("libvdpau_*.so*")
                                                     : QStringLiteral("libvdpau_%1.so*").arg(wanted)},
                                   QDir::Files | QDir::System);
        for (const QString& driver : drivers) {
            // The trace layer is no driver.
            if (!driver.startsWith(QStringLiteral("libvdpau_trace."))) {
                return true;
            }
        }
        return false;
    }();
    return found;
}

QStringList withMachineOutputs(QStringList arguments)
{
    quietSoundLibrary();
    // The order matters: with an "--aout" from the caller, the device is never probed here.
    if (!argumentGiven(arguments, QStringLiteral("aout")) && !hasSoundDevice()) {
        static std::once_flag told;
        std::call_once(told, [] { qCInfo(lcOutputs) << "no sound device: videos play without sound"; });
        arguments << QStringLiteral("--aout=adummy");
    }
    if (!argumentGiven(arguments, QStringLiteral("avcodec-hw")) && !hasVdpauDriver()) {
        // The VA-API decoders only, as the strict list ("none" last) keeps libvlc from the others.
        arguments << QStringLiteral("--avcodec-hw=vaapi_drm,vaapi,none");
    }
    return arguments;
}

} // namespace Norvane
