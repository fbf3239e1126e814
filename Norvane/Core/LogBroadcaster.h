// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/Broadcaster.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct libvlc_instance_t;

namespace Norvane
{

// libvlc's log levels; the raw value is libvlc's level number (1 is unused and dropped).
enum class LogLevel : std::int32_t {
    debug = 0,
    notice = 2,
    warning = 3,
    error = 4,
};

// Exactly 0, 2, 3 and 4 make a level.
std::optional<LogLevel> logLevelFromRawValue(std::int32_t rawValue);
QString description(LogLevel level);

struct LogEntry {
    LogLevel level = LogLevel::debug;
    QString message;
    std::optional<QString> module;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Carries one libvlc instance's log to subscribers. The libvlc log callback is installed only while
// somebody subscribes: the channel's first-subscriber hook installs it, its last-unsubscribed hook
// removes it. Each subscriber's stream keeps its newest 128 unread entries.
class LogBroadcaster
{
public:
    // Installs the libvlc log callback with the channel as its context; returns what uninstall needs,
    // or nullptr when nothing could be installed.
    using InstallBridge = std::function<void*(libvlc_instance_t* instance, void* channel)>;
    // Removes the callback (waiting for calls in progress) and frees the context.
    using UninstallBridge = std::function<void(libvlc_instance_t* instance, void* context)>;
    using Channel = Broadcaster<LogEntry>;

    static constexpr std::int64_t defaultBufferSize = 128;

    LogBroadcaster(libvlc_instance_t* instancePointer, InstallBridge installBridge,
                   UninstallBridge uninstallBridge);
    ~LogBroadcaster();

    LogBroadcaster(const LogBroadcaster&) = delete;
    LogBroadcaster& operator=(const LogBroadcaster&) = delete;

    Channel& broadcaster() { return *m_channel; }
    // Entries at or above minimumLevel.
    EventStream<LogEntry> subscribe(LogLevel minimumLevel);
    // Whether the libvlc callback is installed right now.
    bool isInstalled() const;

    // What the C layer calls for each line, on the logging libvlc thread; context is the channel.
    static void logCallback(void* context, int level, const char* module, const char* message);
    // Known harmless libvlc errors are lowered to warnings.
    static LogLevel demotedLogLevel(LogLevel level, const QString& message);

private:
    struct Installation {
        mutable std::mutex mutex;
        void* bridgeContext = nullptr;
        // Keeps the channel alive while libvlc may call back with its address.
        std::shared_ptr<Channel> selfBox;
        libvlc_instance_t* instancePointer = nullptr;
        InstallBridge installBridge;
        UninstallBridge uninstallBridge;
    };

    static void install(const std::shared_ptr<Installation>& installation, const std::weak_ptr<Channel>& box);
    static void uninstall(const std::shared_ptr<Installation>& installation);

    std::shared_ptr<Installation> m_installation;
    std::shared_ptr<Channel> m_channel;
};

} // namespace Norvane
