// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/VLCInstance.h"

#include "Norvane/CNorvane/CNorvane.h"
#include "Norvane/Core/SystemOutputs.h"
#include "Norvane/Core/VLCError.h"
#include "Platform/Background.h"

#include <QtGlobal>

#include <vlc/libvlc_version.h>
#include <vlc/vlc.h>

#include <QCoroFuture>

#include <mutex>
#include <utility>
#include <vector>

namespace Norvane
{

const QStringList& VLCInstance::defaultArguments()
{
    static const QStringList arguments{QStringLiteral("--no-video-title-show"),
                                       QStringLiteral("--no-snapshot-preview")};
    return arguments;
}

namespace
{

// libvlc's modules also write to the terminal on their own, past any log callback (libavcodec's
// errors, the module bank before the callback is set): they stay quiet unless libvlc's log category
// was switched on.
// The system libraries behind the outputs (alsa-lib, libvdpau) print on their own too: they are
// kept from trying what this machine lacks, and alsa-lib's printer goes to a category.
QStringList withTerminalQuiet(QStringList arguments)
{
    arguments = withMachineOutputs(std::move(arguments));
    if (!VLCInstance::libvlcLogCategory().isCriticalEnabled() &&
        !arguments.contains(QStringLiteral("--quiet"))) {
        arguments << QStringLiteral("--quiet");
    }
    return arguments;
}

// libavcodec decodes with one frame thread per core (and one more) unless told otherwise, and every
// frame thread keeps a decoded picture of its own out of the output's pool: at 1080p about 3 MB each,
// held for as long as the player plays. Four threads keep 1080p and 4K H.264 in real time on a
// desktop processor; hardware decoding, where a driver exists, does not use them. An explicit
// --avcodec-threads is kept.
constexpr int kDecoderThreadLimit = 4;

QStringList withDecoderThreadLimit(QStringList arguments)
{
    if (!VLCInstance::hasOption(arguments, QStringLiteral("avcodec-threads"))) {
        arguments << QStringLiteral("--avcodec-threads=%1").arg(kDecoderThreadLimit);
    }
    return arguments;
}

} // namespace

VLCInstance::VLCInstance(const QStringList& arguments, const std::optional<QString>& userAgentName,
                         const std::optional<QString>& httpUserAgent)
    : m_arguments(arguments)
{
    checkedInt32(arguments.size(), QStringLiteral("arguments.count"));
    const QStringList engineArguments = withDecoderThreadLimit(withTerminalQuiet(arguments));
    const auto count = std::int32_t(engineArguments.size());
    // libvlc reads the texts during libvlc_new only; the copies live until the end of this scope.
    std::vector<QByteArray> copies;
    copies.reserve(static_cast<size_t>(count));
    std::vector<const char*> argv;
    argv.reserve(static_cast<size_t>(count));
    for (const QString& argument : engineArguments) {
        copies.push_back(argument.toUtf8());
        argv.push_back(copies.back().constData());
    }
    m_handle.reset(libvlc_new(count, argv.data()));
    if (!m_handle) {
        throw VLCError::instanceCreationFailed();
    }
    // Until a subscriber installs the bridge libvlc's log goes to the Qt category, never to the
    // terminal. Installing replaces one callback by the other, so no line slips through between.
    m_fallbackLog = norvane_log_set(m_handle.get(), &VLCInstance::logToCategory, nullptr);
    m_logBroadcaster = std::make_unique<LogBroadcaster>(
        m_handle.get(),
        [this](libvlc_instance_t* instance, void* channel) {
            std::lock_guard lock(m_logMutex);
            void* record = norvane_log_set(instance, &LogBroadcaster::logCallback, channel);
            if (record) {
                norvane_log_release(std::exchange(m_fallbackLog, nullptr));
            }
            return record;
        },
        [this](libvlc_instance_t* instance, void* context) {
            std::lock_guard lock(m_logMutex);
            m_fallbackLog = norvane_log_set(instance, &VLCInstance::logToCategory, nullptr);
            if (m_fallbackLog) {
                norvane_log_release(context);
            } else {
                norvane_log_unset(instance, context);
            }
        });
    const QByteArray name = userAgentName.value_or(QStringLiteral("Norvane")).toUtf8();
    const QByteArray http = httpUserAgent.value_or(QStringLiteral("Norvane")).toUtf8();
    libvlc_set_user_agent(m_handle.get(), name.constData(), http.constData());
}

std::shared_ptr<VLCInstance> VLCInstance::create(const QStringList& arguments,
                                                 const std::optional<QString>& userAgentName,
                                                 const std::optional<QString>& httpUserAgent)
{
    return std::make_shared<VLCInstance>(arguments, userAgentName, httpUserAgent);
}

VLCInstance::~VLCInstance()
{
    // Order matters: end the log streams, wait until the log callback is removed (and any call in
    // progress has returned), clear a dialog registration left behind, and only then release libvlc.
    m_logBroadcaster->broadcaster().finish();
    m_logBroadcaster->broadcaster().waitForReconciliation();
    if (m_helper) {
        // Players of the helper are released by now (each request releases its own).
        norvane_log_unset(m_helper.get(), m_helperLog);
        m_helper.reset();
    }
    {
        std::lock_guard lock(m_logMutex);
        if (m_fallbackLog) {
            norvane_log_unset(m_handle.get(), std::exchange(m_fallbackLog, nullptr));
        }
    }
    void* box = nullptr;
    {
        std::lock_guard lock(m_dialogMutex);
        box = m_dialogRegistration.box;
        m_dialogRegistration = {};
    }
    if (box) {
        // A registration left behind: libvlc must not call into a dialog channel that is gone.
        libvlc_dialog_set_callbacks(m_handle.get(), nullptr, nullptr);
    }
    m_logBroadcaster.reset();
    m_handle.reset();
}

libvlc_instance_t* VLCInstance::helperPointer()
{
    std::call_once(m_helperOnce, [this] {
        QStringList arguments;
        for (const QString& argument : std::as_const(m_arguments)) {
            if (argument != QLatin1String("--aout") && !argument.startsWith(QLatin1String("--aout="))) {
                arguments << argument;
            }
        }
        arguments << QStringLiteral("--aout=adummy");
        arguments = withDecoderThreadLimit(withTerminalQuiet(arguments));
        std::vector<QByteArray> copies;
        std::vector<const char*> argv;
        copies.reserve(std::size_t(arguments.size()));
        for (const QString& argument : std::as_const(arguments)) {
            copies.push_back(argument.toUtf8());
            argv.push_back(copies.back().constData());
        }
        m_helper.reset(libvlc_new(int(argv.size()), argv.data()));
        if (m_helper) {
            m_helperLog = norvane_log_set(m_helper.get(), &VLCInstance::routeLog, this);
        }
    });
    return m_helper.get();
}

Q_LOGGING_CATEGORY(lcLibvlc, "norvane.libvlc", QtFatalMsg)

const QLoggingCategory& VLCInstance::libvlcLogCategory()
{
    return lcLibvlc();
}

void VLCInstance::logToCategory(void*, int level, const char* module, const char* message)
{
    const std::optional<LogLevel> mapped = logLevelFromRawValue(level);
    if (!mapped || !message) {
        return;
    }
    const QLoggingCategory& category = lcLibvlc();
    const char* from = module ? module : "libvlc";
    switch (*mapped) {
    case LogLevel::debug:
        if (category.isDebugEnabled()) {
            QMessageLogger().debug(category, "%s: %s", from, message);
        }
        break;
    case LogLevel::notice:
        if (category.isInfoEnabled()) {
            QMessageLogger().info(category, "%s: %s", from, message);
        }
        break;
    case LogLevel::warning:
        if (category.isWarningEnabled()) {
            QMessageLogger().warning(category, "%s: %s", from, message);
        }
        break;
    case LogLevel::error:
        if (category.isCriticalEnabled()) {
            QMessageLogger().critical(category, "%s: %s", from, message);
        }
        break;
    }
}

void VLCInstance::routeLog(void* context, int level, const char* module, const char* message)
{
    auto* self = static_cast<VLCInstance*>(context);
    const std::optional<LogLevel> mapped = logLevelFromRawValue(level);
    if (!mapped) {
        return;
    }
    LogBroadcaster::Channel& channel = self->m_logBroadcaster->broadcaster();
    if (channel.hasInterestedSubscriber(LogEntry{*mapped, QString(), std::nullopt})) {
        LogBroadcaster::logCallback(&channel, level, module, message);
    } else {
        logToCategory(nullptr, level, module, message);
    }
}

std::shared_ptr<VLCInstance> VLCInstance::shared()
{
    // Leaked on purpose: a static would be torn down at exit after the thread pools and the
    // application, while players may still hold the handle.
    static std::shared_ptr<VLCInstance>* instance = [] {
        try {
            return new std::shared_ptr<VLCInstance>(create(defaultArguments()));
        } catch (const VLCError& error) {
            qFatal("Norvane: cannot create the shared libVLC instance: %s", error.what());
        }
    }();
    return *instance;
}

QFuture<std::shared_ptr<VLCInstance>> VLCInstance::prepareShared()
{
    return Platform::runInBackground([] { return shared(); });
}

QCoro::Task<std::shared_ptr<VLCInstance>> VLCInstance::loadShared()
{
    co_return co_await prepareShared();
}

void VLCInstance::setUserAgent(const QString& name, const QString& http)
{
    libvlc_set_user_agent(m_handle.get(), name.toUtf8().constData(), http.toUtf8().constData());
}

void VLCInstance::setAppID(const QString& id, const QString& version, const QString& icon)
{
    libvlc_set_app_id(m_handle.get(), id.toUtf8().constData(), version.toUtf8().constData(),
                      icon.toUtf8().constData());
}

QString VLCInstance::version()
{
    return QString::fromUtf8(libvlc_get_version());
}
QString VLCInstance::compiler()
{
    return QString::fromUtf8(libvlc_get_compiler());
}
std::int64_t VLCInstance::abiVersion()
{
    return static_cast<std::int64_t>(static_cast<std::int32_t>(LIBVLC_VERSION_INT));
}

bool VLCInstance::hasOption(const QStringList& arguments, const QString& name)
{
    const QString flag = QStringLiteral("--") + name;
    const QString prefix = flag + QLatin1Char('=');
    for (const QString& argument : arguments) {
        if (argument == flag || argument.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> VLCInstance::optionValue(const QStringList& arguments, const QString& name)
{
    const QString flag = QStringLiteral("--") + name;
    const QString prefix = flag + QLatin1Char('=');
    std::optional<QString> value;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(prefix)) {
            value = argument.mid(prefix.size());
        } else if (argument == flag && i + 1 < arguments.size()) {
            // The next argument is the value, whatever it looks like; the walk still visits it.
            value = arguments[i + 1];
        }
    }
    return value;
}

QSet<QString> VLCInstance::optionValueSet(const QStringList& arguments, const QString& name)
{
    QSet<QString> result;
    const std::optional<QString> value = optionValue(arguments, name);
    if (!value) {
        return result;
    }
    for (const QString& piece : value->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            result.insert(trimmed);
        }
    }
    return result;
}

bool VLCInstance::usesNativeMacVideoOutput(const QStringList& arguments)
{
    if (hasOption(arguments, QStringLiteral("no-video"))) {
        return false;
    }
    if (const std::optional<QString> vout = optionValue(arguments, QStringLiteral("vout"))) {
        return *vout == QLatin1String("macosx") || *vout == QLatin1String("vout_macosx");
    }
    return !hasOption(arguments, QStringLiteral("force-darwin-legacy-display"));
}

} // namespace Norvane
