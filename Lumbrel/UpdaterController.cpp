/*
 * Checks a configured feed for a version newer than the running one and reports the outcome as
 * text. A check reads the stored address, validates it, downloads the feed, takes the greatest
 * version named there and compares it with the current one. The checking flag admits one check at
 * a time, and the flag that enables the command is derived from it and the stored address. That
 * derived flag is recomputed at construction and around checks, so a setting changed in between
 * shows up only then.
 */
#include "Lumbrel/UpdaterController.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <memory>

namespace Lumbrel
{

namespace
{

const QString kFeedKey = QStringLiteral("LumbrelUpdateFeedURL");

// Segments compare as numbers, so 1.10 is newer than 1.9. Text after the number is ignored:
// "2.0-beta" counts as 2.0 and is not newer than 2.0.
bool isNewer(const QString& candidate, const QString& current)
{
    return QVersionNumber::compare(QVersionNumber::fromString(candidate),
                                   QVersionNumber::fromString(current)) > 0;
}

} // namespace

UpdaterController& UpdaterController::shared()
{
    static auto* instance = new UpdaterController;
    return *instance;
}

UpdaterController::UpdaterController(QObject* parent) : UpdaterController(Options{}, parent) {}

UpdaterController::UpdaterController(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    // Read once, so the application version must be set before the controller is built.
    if (m_options.currentVersion.isEmpty()) {
        m_options.currentVersion = QCoreApplication::applicationVersion();
        if (m_options.currentVersion.isEmpty()) {
            m_options.currentVersion = QStringLiteral("1.0");
        }
    }
    refreshCanCheck();
}

std::optional<QString> UpdaterController::feedURLString()
{
    QSettings settings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel"));
    // Tells a missing key from one stored empty; check() reports the two differently.
    if (!settings.contains(kFeedKey)) {
        return std::nullopt;
    }
    return settings.value(kFeedKey).toString();
}

std::optional<QUrl> UpdaterController::usableFeed() const
{
    const std::optional<QString> text = feedURLString();
    if (!text) {
        return std::nullopt;
    }
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        !(scheme == u"https" || (m_options.allowPlainHttp && scheme == u"http"))) {
        return std::nullopt;
    }
    return url;
}

void UpdaterController::refreshCanCheck()
{
    const bool can = !m_isChecking && usableFeed().has_value();
    if (can != m_canCheckForUpdates) {
        m_canCheckForUpdates = can;
        emit canCheckForUpdatesChanged();
    }
}

void UpdaterController::setIsChecking(bool checking)
{
    if (checking != m_isChecking) {
        m_isChecking = checking;
        emit isCheckingChanged();
    }
    // Must follow the change of m_isChecking, from which the other flag is computed.
    refreshCanCheck();
}

void UpdaterController::setLastCheckResult(const QString& text)
{
    if (text != m_lastCheckResult) {
        m_lastCheckResult = text;
        emit lastCheckResultChanged();
    }
}

void UpdaterController::checkForUpdates()
{
    // The task starts at once and runs on after the returned object is dropped.
    check();
}

QCoro::Task<void> UpdaterController::check()
{
    if (m_isChecking) {
        co_return;
    }
    // Asked separately because usableFeed() returns none both for a missing address and for an
    // unusable one, and the messages differ.
    if (!feedURLString()) {
        setLastCheckResult(
            QStringLiteral("No update feed is configured, so Lumbrel cannot check for updates."));
        refreshCanCheck();
        co_return;
    }
    const std::optional<QUrl> feed = usableFeed();
    if (!feed) {
        setLastCheckResult(QStringLiteral("The update feed address must be an https:// address."));
        refreshCanCheck();
        co_return;
    }
    // The controller may be destroyed during the wait; after it, no member may be touched until
    // this pointer is tested.
    QPointer<UpdaterController> self(this);
    setIsChecking(true);
    // Declared before the reply, so the reply is destroyed first. The manager is the reply's
    // parent and would otherwise delete it a second time.
    QNetworkAccessManager network;
    QNetworkRequest request(*feed);
    // Milliseconds without any data, not a limit on the whole download; running out ends the reply
    // with an error.
    request.setTransferTimeout(30000);
    // A redirect may not leave HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    auto awaitable = qCoro(reply.get());
    QCoro::Task<bool> finished = awaitable.waitForFinished();
    co_await std::move(finished);
    if (!self) {
        co_return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError || (status.isValid() && status.toInt() != 200)) {
        setLastCheckResult(QStringLiteral("Could not check for updates: ") + reply->errorString());
    } else if (const std::optional<QString> newest = newestVersion(reply->readAll()); !newest) {
        setLastCheckResult(QStringLiteral("Could not check for updates: the update feed names no version."));
    } else if (isNewer(*newest, m_options.currentVersion)) {
        setLastCheckResult(QStringLiteral("Lumbrel %1 is available. You have version %2.")
                               .arg(*newest, m_options.currentVersion));
    } else {
        setLastCheckResult(QStringLiteral("Lumbrel %1 is up to date.").arg(m_options.currentVersion));
    }
    // Comes after the result is set, so whoever reacts to the end of the check finds the new text.
    setIsChecking(false);
}

std::optional<QString> UpdaterController::newestVersion(const QByteArray& appcast)
{
    QXmlStreamReader xml(appcast);
    std::optional<QString> newest;
    auto consider = [&newest](const QString& version) {
        const QString trimmed = version.trimmed();
        // Text that does not begin with a number is skipped. The greatest version wins whatever
        // the feed's order: 1.10 before 1.9 gives 1.10.
        if (!trimmed.isEmpty() && !QVersionNumber::fromString(trimmed).isNull() &&
            (!newest || isNewer(trimmed, *newest))) {
            newest = trimmed;
        }
    };
    bool inItem = false;
    QString itemVersion;
    QString itemShortVersion;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            // name() leaves out the namespace prefix, so "sparkle:version" arrives as "version".
            if (name == u"item") {
                inItem = true;
                itemVersion.clear();
                itemShortVersion.clear();
            } else if (inItem && name == u"enclosure") {
                const QXmlStreamAttributes attributes = xml.attributes();
                for (const QXmlStreamAttribute& attribute : attributes) {
                    // Attributes fill only empty values, while the child elements below overwrite,
                    // so an element with text wins over the enclosure whichever comes first.
                    if (attribute.name() == u"version" && itemVersion.isEmpty()) {
                        itemVersion = attribute.value().toString();
                    } else if (attribute.name() == u"shortVersionString" && itemShortVersion.isEmpty()) {
                        itemShortVersion = attribute.value().toString();
                    }
                }
            } else if (inItem && name == u"version") {
                itemVersion = xml.readElementText();
            } else if (inItem && name == u"shortVersionString") {
                itemShortVersion = xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == u"item") {
            inItem = false;
            consider(itemShortVersion.isEmpty() ? itemVersion : itemShortVersion);
        }
    }
    // A feed cut off midway yields none, even if earlier items were complete.
    if (xml.hasError()) {
        return std::nullopt;
    }
    return newest;
}

} // namespace Lumbrel
