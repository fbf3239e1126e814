/*
 * Creates and owns a libvlc instance with its log channel and user agent, and reads lists of
 * libvlc options. Construction goes from the argument texts through libvlc_new to the log
 * broadcaster, which works on the raw handle; destruction goes the other way, so that the handle
 * is released last. One shared instance is made on first request, either on the calling thread or
 * by a job on the background pool. The static option readers need no instance: they work on the
 * argument list alone and build on one another, up to the question of which video output macOS
 * gets.
 */
#include "Norvane/VLCInstance.h"

#include "Norvane/CNorvane/CNorvane.h"
#include "Norvane/VLCError.h"
#include "Platform/Background.h"

#include <QtGlobal>

#include <vlc/libvlc_version.h>
#include <vlc/vlc.h>

#include <QCoroFuture>

#include <mutex>
#include <vector>

namespace Norvane {

const QStringList& VLCInstance::defaultArguments()
{
    static const QStringList arguments{QStringLiteral("--no-video-title-show"),
                                       QStringLiteral("--no-snapshot-preview")};
    return arguments;
}

VLCInstance::VLCInstance(const QStringList& arguments, const std::optional<QString>& userAgentName,
                         const std::optional<QString>& httpUserAgent)
    : m_arguments(arguments)
{
    // libvlc_new takes its count as an int, so the list's size is narrowed here, before anything
    // is allocated or created.
    const std::int32_t count = checkedInt32(arguments.size(), QStringLiteral("arguments.count"));
    // libvlc reads the texts during libvlc_new only; the copies live until the end of this scope.
    std::vector<QByteArray> copies;
    copies.reserve(static_cast<size_t>(count));
    std::vector<const char*> argv;
    argv.reserve(static_cast<size_t>(count));
    for (const QString& argument : arguments) {
        copies.push_back(argument.toUtf8());
        // The pointer comes from the copy already stored in the vector, not from the temporary
        // that toUtf8() returned.
        argv.push_back(copies.back().constData());
    }
    m_handle.reset(libvlc_new(count, argv.data()));
    if (!m_handle) {
        // No instance exists without a handle: the throw comes before the log broadcaster is made,
        // and the destructor, which uses both, does not run.
        throw VLCError::instanceCreationFailed();
    }
    // Nothing is installed yet: the first log subscriber installs the callback.
    m_logBroadcaster = std::make_unique<LogBroadcaster>(
        m_handle.get(),
        [](libvlc_instance_t* instance, void* channel) {
            return norvane_log_set(instance, &LogBroadcaster::logCallback, channel);
        },
        [](libvlc_instance_t* instance, void* context) { norvane_log_unset(instance, context); });
    // Only an absent name becomes "Norvane"; an empty one that was passed in is used as it is.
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
    void* box = nullptr;
    {
        // The registration is taken and cleared under the lock, but libvlc is called after it is
        // released, so m_dialogMutex is not held during that call.
        std::lock_guard lock(m_dialogMutex);
        box = m_dialogRegistration.box;
        m_dialogRegistration = {};
    }
    if (box) {
        // A registration left behind: libvlc must not call into a dialog channel that is gone.
        libvlc_dialog_set_callbacks(m_handle.get(), nullptr, nullptr);
    }
    // The broadcaster was given the raw handle, so it has to go before the handle does.
    m_logBroadcaster.reset();
    m_handle.reset();
}

void VLCInstance::Release::operator()(libvlc_instance_t* instance) const { libvlc_release(instance); }

// The first call creates the instance, and calls arriving meanwhile wait for it, as for any
// function-local static. The result is never null, since a failed creation ends the process. The
// leaked pointer keeps one reference for good, so this instance's destructor does not run.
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
    // Creating the instance can block, so it happens on the pool. Once it exists, the job merely
    // copies the pointer.
    return Platform::runInBackground([] { return shared(); });
}

QCoro::Task<std::shared_ptr<VLCInstance>> VLCInstance::loadShared() { co_return co_await prepareShared(); }

void VLCInstance::setUserAgent(const QString& name, const QString& http)
{
    // The temporary byte arrays live until the end of the full expression, so the pointers hold
    // for the whole call.
    libvlc_set_user_agent(m_handle.get(), name.toUtf8().constData(), http.toUtf8().constData());
}

void VLCInstance::setAppID(const QString& id, const QString& version, const QString& icon)
{
    libvlc_set_app_id(m_handle.get(), id.toUtf8().constData(), version.toUtf8().constData(),
                      icon.toUtf8().constData());
}

QString VLCInstance::version() { return QString::fromUtf8(libvlc_get_version()); }
QString VLCInstance::compiler() { return QString::fromUtf8(libvlc_get_compiler()); }
// Comes from the libvlc headers this was compiled with, whereas version() asks the library that is
// loaded, so the two can differ.
std::int64_t VLCInstance::abiVersion() { return static_cast<std::int64_t>(static_cast<std::int32_t>(LIBVLC_VERSION_INT)); }

// The name is given without its dashes. Only the whole flag or the flag with "=" counts: "vout"
// matches "--vout" and "--vout=x", but not "--vout-filter=x".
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

// The last occurrence wins: "--vout=a", "--vout", "b" gives "b". "--vout=" gives an empty text
// rather than none, and a bare flag at the end of the list changes nothing.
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
    // "a, b,,a" gives the set of "a" and "b": empty pieces are skipped, spaces trimmed and
    // duplicates merged. Only the value optionValue settled on is split; earlier occurrences are
    // not added.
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
    // The checks go by priority: no video at all, then a named output, then the legacy switch.
    // "--no-video-title-show" from defaultArguments() does not match here, so the default
    // arguments answer true.
    if (hasOption(arguments, QStringLiteral("no-video"))) {
        return false;
    }
    // A named output decides alone, so the legacy switch is not looked at even when it is present.
    if (const std::optional<QString> vout = optionValue(arguments, QStringLiteral("vout"))) {
        return *vout == QLatin1String("macosx") || *vout == QLatin1String("vout_macosx");
    }
    return !hasOption(arguments, QStringLiteral("force-darwin-legacy-display"));
}

} // namespace Norvane
