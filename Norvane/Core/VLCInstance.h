// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/LogBroadcaster.h"
#include "vlc/VlcHandle.h"

#include <QLoggingCategory>

#include <QCoroTask>
#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct libvlc_instance_t;

namespace Norvane
{

class DialogHandler;

// Owns one libvlc engine instance for its whole life. Objects that keep using the native handle hold
// the instance through a std::shared_ptr, so the engine outlives every use of its handle.
class VLCInstance
{
public:
    // "--no-video-title-show" and "--no-snapshot-preview": the arguments of the shared instance.
    static const QStringList& defaultArguments();

    // Throws VLCError: invalidInput when there are too many arguments for libvlc's count,
    // instanceCreationFailed when libvlc refuses them. Missing user agents become "Norvane".
    explicit VLCInstance(const QStringList& arguments = {}, const std::optional<QString>& userAgentName = {},
                         const std::optional<QString>& httpUserAgent = {});
    static std::shared_ptr<VLCInstance> create(const QStringList& arguments = {},
                                               const std::optional<QString>& userAgentName = {},
                                               const std::optional<QString>& httpUserAgent = {});
    ~VLCInstance();

    VLCInstance(const VLCInstance&) = delete;
    VLCInstance& operator=(const VLCInstance&) = delete;

    // The process-wide instance, made on first use with defaultArguments(). It is never destroyed:
    // it must outlive every player, thread pool and the Qt application at exit. A creation failure
    // is fatal.
    static std::shared_ptr<VLCInstance> shared();
    // Creates the shared instance on the background pool (module loading takes a while), so that the
    // GUI thread need not wait for it.
    static QFuture<std::shared_ptr<VLCInstance>> prepareShared();
    static QCoro::Task<std::shared_ptr<VLCInstance>> loadShared();

    libvlc_instance_t* pointer() const { return m_handle.get(); }
    const QStringList& arguments() const { return m_arguments; }

    void setUserAgent(const QString& name, const QString& http);
    void setAppID(const QString& id, const QString& version, const QString& icon);

    static QString version();
    static QString compiler();
    // libvlc 3.0 has no ABI query: this is the version number the headers were built against
    // (LIBVLC_VERSION_INT), which identifies the ABI of the 3.0 series.
    static std::int64_t abiVersion();

    // Option queries over arguments(); the name comes without leading dashes. The static forms take
    // any argument list (libvlc refuses some lists, such as a trailing "--vout", outright).
    bool hasOption(const QString& name) const { return hasOption(m_arguments, name); }
    // The value of the last occurrence: "--name=value", or "--name" followed by the next argument.
    std::optional<QString> optionValue(const QString& name) const { return optionValue(m_arguments, name); }
    // The value as a comma-separated set: pieces trimmed, empty pieces left out.
    QSet<QString> optionValueSet(const QString& name) const { return optionValueSet(m_arguments, name); }
    // Which kind of video output the arguments ask for: false when video is off or another output is
    // named, true for "macosx"/"vout_macosx" or for libvlc's default without the legacy-display fallback.
    // Picture in picture checks it before it picks its private-framework backend.
    bool usesNativeMacVideoOutput() const { return usesNativeMacVideoOutput(m_arguments); }

    static bool hasOption(const QStringList& arguments, const QString& name);
    static std::optional<QString> optionValue(const QStringList& arguments, const QString& name);
    static QSet<QString> optionValueSet(const QStringList& arguments, const QString& name);
    static bool usesNativeMacVideoOutput(const QStringList& arguments);

    // libvlc's log at or above minimumLevel; the stream ends when the instance is destroyed.
    EventStream<LogEntry> subscribe(LogLevel minimumLevel)
    {
        return m_logBroadcaster->subscribe(minimumLevel);
    }
    LogBroadcaster& logBroadcaster() { return *m_logBroadcaster; }

    // A second engine for headless helper players (thumbnails), made on first use with this
    // instance's arguments and a dummy audio output: libvlc 3.0 opens a player's audio output when
    // the player is made, before any per-media option applies. Its log goes where this one's goes.
    // Null when libvlc refuses it.
    libvlc_instance_t* helperPointer();

    // Where libvlc's log goes while nobody subscribes: this category, with every level off by
    // default (enable with QT_LOGGING_RULES="norvane.libvlc.debug=true", for instance).
    static const QLoggingCategory& libvlcLogCategory();

private:
    friend class DialogHandler;

    // libvlc's log line to the subscribers when some wants its level, else to the Qt category.
    static void routeLog(void* context, int level, const char* module, const char* message);
    static void logToCategory(void* context, int level, const char* module, const char* message);

    struct DialogRegistrationState {
        std::optional<QUuid> token;
        void* box = nullptr;
    };

    // Declared first so that it is released last, after the log bridge.
    VlcHandle<libvlc_instance_t> m_handle;
    QStringList m_arguments;
    // The log callback libvlc calls while no subscriber has one installed (see routeLog).
    std::mutex m_logMutex;
    void* m_fallbackLog = nullptr;
    // The helper engine, made on first use; released before the log bridge.
    std::once_flag m_helperOnce;
    VlcHandle<libvlc_instance_t> m_helper;
    void* m_helperLog = nullptr;
    std::unique_ptr<LogBroadcaster> m_logBroadcaster;
    std::mutex m_dialogMutex;
    DialogRegistrationState m_dialogRegistration;
};

} // namespace Norvane
