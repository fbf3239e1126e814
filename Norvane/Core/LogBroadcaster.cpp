// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/LogBroadcaster.h"

#include <QStringList>

namespace Norvane
{

// Passes libvlc's log lines to subscribers and has the libvlc callback installed and removed by
// the channel's own hooks. The callback context is the raw channel address, so the Installation
// holds a strong reference to the channel from install until the uninstall bridge has returned. A
// line's level is mapped and checked for interest before its text is built, then known harmless
// errors are lowered and the entry is broadcast. The Installation's mutex guards the context and
// that reference, and both bridges are called without holding it.
std::optional<LogLevel> logLevelFromRawValue(std::int32_t rawValue)
{
    switch (rawValue) {
    case 0:
        return LogLevel::debug;
    case 2:
        return LogLevel::notice;
    case 3:
        return LogLevel::warning;
    case 4:
        return LogLevel::error;
    default:
        return std::nullopt;
    }
}

QString description(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::notice:
        return QStringLiteral("notice");
    case LogLevel::warning:
        return QStringLiteral("warning");
    case LogLevel::error:
        return QStringLiteral("error");
    }
    // Reached only for a number cast to LogLevel that matches no enumerator.
    return QString();
}

LogBroadcaster::LogBroadcaster(libvlc_instance_t* instancePointer, InstallBridge installBridge,
                               UninstallBridge uninstallBridge)
    : m_installation(std::make_shared<Installation>())
{
    m_installation->instancePointer = instancePointer;
    m_installation->installBridge = std::move(installBridge);
    m_installation->uninstallBridge = std::move(uninstallBridge);
    // The hook reaches the channel through a weak box, so that the channel and its own hook do not
    // keep each other alive.
    auto box = std::make_shared<std::weak_ptr<Channel>>();
    // The hooks capture the installation and not this, so they do not depend on the
    // LogBroadcaster's own lifetime.
    auto installation = m_installation;
    m_channel = std::make_shared<Channel>(
        defaultBufferSize, [installation, box] { install(installation, *box); },
        [installation] { uninstall(installation); });
    *box = m_channel;
}

LogBroadcaster::~LogBroadcaster()
{
    // The owning instance finished the channel and waited for the uninstall already; this covers a
    // bridge used on its own.
    m_channel->finish();
    // Follows finish(), so that the wait includes an uninstall which finishing sets off.
    m_channel->waitForReconciliation();
}

EventStream<LogEntry> LogBroadcaster::subscribe(LogLevel minimumLevel)
{
    // Compares the raw numbers: a minimum of warning (3) passes 3 and 4 and refuses 0 and 2.
    return m_channel->subscribe(std::nullopt, [minimumLevel](const LogEntry& entry) {
        return static_cast<std::int32_t>(entry.level) >= static_cast<std::int32_t>(minimumLevel);
    });
}

bool LogBroadcaster::isInstalled() const
{
    std::lock_guard lock(m_installation->mutex);
    return m_installation->bridgeContext != nullptr;
}

void LogBroadcaster::install(const std::shared_ptr<Installation>& installation,
                             const std::weak_ptr<Channel>& box)
{
    std::shared_ptr<Channel> channel = box.lock();
    if (!channel) {
        return;
    }
    void* context = installation->installBridge(installation->instancePointer, channel.get());
    // Nothing is recorded on failure, so isInstalled() stays false and a later uninstall does not
    // call its bridge.
    if (!context) {
        return;
    }
    std::lock_guard lock(installation->mutex);
    installation->bridgeContext = context;
    // Closes a reference cycle on purpose: the channel's hooks hold the installation, which now
    // holds the channel. uninstall() breaks it.
    installation->selfBox = std::move(channel);
}

void LogBroadcaster::uninstall(const std::shared_ptr<Installation>& installation)
{
    void* context = nullptr;
    std::shared_ptr<Channel> channel;
    {
        // The state is moved out under the lock and the bridge runs after it, so isInstalled() is
        // not blocked while the bridge waits for log calls in progress.
        std::lock_guard lock(installation->mutex);
        context = installation->bridgeContext;
        channel = std::move(installation->selfBox);
        installation->bridgeContext = nullptr;
        installation->selfBox.reset();
    }
    if (context) {
        installation->uninstallBridge(installation->instancePointer, context);
    }
    // Only now may the channel go: libvlc has stopped calling back with its address.
    channel.reset();
}

void LogBroadcaster::logCallback(void* context, int level, const char* module, const char* message)
{
    if (!context || !message) {
        return;
    }
    // The installation keeps the channel alive until libvlc has returned from every call.
    auto* channel = static_cast<Channel*>(context);
    const std::optional<LogLevel> mapped = logLevelFromRawValue(level);
    if (!mapped) {
        return;
    }
    // Nobody wants this level: no text is built.
    if (!channel->hasInterestedSubscriber(LogEntry{*mapped, QString(), std::nullopt})) {
        return;
    }
    LogEntry entry;
    entry.message = QString::fromUtf8(message);
    // Without a module name the field stays nullopt rather than becoming an empty string.
    if (module) {
        entry.module = QString::fromUtf8(module);
    }
    // Lowering needs the text, so the interest check above used the unlowered level. With a
    // minimum of error, a harmless error passes that check, becomes a warning here, and is then
    // refused by the filter as 3 is below 4.
    entry.level = demotedLogLevel(*mapped, entry.message);
    channel->broadcast(entry);
}

LogLevel LogBroadcaster::demotedLogLevel(LogLevel level, const QString& message)
{
    if (level != LogLevel::error) {
        return level;
    }
    // The quoted part may vary, so only both ends are tested: "'abc' is not supported" becomes a
    // warning.
    if (message.startsWith(QLatin1Char('\'')) && message.endsWith(QLatin1String("' is not supported"))) {
        return LogLevel::warning;
    }
    static const QStringList harmless{
        QStringLiteral("Failed to create video converter"),
        QStringLiteral("buffer deadlock prevented"),
        QStringLiteral("provided view container is nil"),
        QStringLiteral("Creating UIView window provider failed"),
        QStringLiteral("Initialization failed: UPNP_E_INVALID_INTERFACE"),
        QStringLiteral("no suitable renderer discovery module for 'upnp_renderer'"),
    };
    // The whole message must match, including case. The same words with anything added remain an
    // error.
    return harmless.contains(message) ? LogLevel::warning : LogLevel::error;
}

} // namespace Norvane
