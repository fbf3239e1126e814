// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/UpdaterController.h"

#include "Lumbrel/Services/SettingsWatcher.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Platform/Background.h"

#include <QCoreApplication>
#include <QCoroFuture>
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

// Looks in an XML update feed for a release newer than the running version and publishes the
// outcome as a text, a page address and signals. checkForUpdates starts the coroutine check, which
// validates the feed address, awaits download, has newestRelease parse the body on a background
// thread and passes the outcome to reportCheck. m_isChecking admits one check at a time; together
// with the stored feed address it decides whether a check is offered.
const QString kFeedKey = QStringLiteral("LumbrelUpdateFeedURL");

// Compares number by number, not as text: 1.10 is newer than 1.9. Equal versions are not newer.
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
    // An empty version would parse to no numbers, and a release such as 0.1 would then count as
    // newer.
    if (m_options.currentVersion.isEmpty()) {
        m_options.currentVersion = QCoreApplication::applicationVersion();
        if (m_options.currentVersion.isEmpty()) {
            m_options.currentVersion = QStringLiteral("1.0");
        }
    }
    refreshCanCheck();
    // A feed set or removed later counts at once.
    connect(&SettingsWatcher::shared(), &SettingsWatcher::changed, this, &UpdaterController::refreshCanCheck);
}

std::optional<QString> UpdaterController::feedURLString()
{
    QSettings settings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel"));
    // Picks up what other processes have stored. A missing key gives none, while a stored empty
    // text is returned, so feedToCheck can tell "not configured" from "not usable".
    settings.sync();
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
    // Must follow the assignment above, since the answer depends on m_isChecking.
    refreshCanCheck();
}

void UpdaterController::setLastCheckResult(const QString& text, const QString& page)
{
    // The version comes from the feed: the text stays short whatever the feed holds.
    const QString capped = cappedMessage(text, 4, 500);
    // Compares the shortened text, the form that is stored; comparing the full text would signal a
    // change each time a long result is repeated.
    if (capped != m_lastCheckResult || page != m_lastCheckPage) {
        m_lastCheckResult = capped;
        m_lastCheckPage = page;
        emit lastCheckResultChanged();
    }
}

void UpdaterController::checkForUpdates()
{
    // The returned task may be dropped: a QCoro task starts at once and keeps running without its
    // owner.
    check();
}

// An empty answer means the check is already over: the reason is set and checkFinished sent, so
// the caller just returns.
std::optional<QUrl> UpdaterController::feedToCheck()
{
    if (!feedURLString()) {
        setLastCheckResult(
            QStringLiteral("No update feed is configured, so Lumbrel cannot check for updates."));
    } else if (const std::optional<QUrl> feed = usableFeed()) {
        return feed;
    } else {
        setLastCheckResult(QStringLiteral("The update feed address must be an https:// address."));
    }
    refreshCanCheck();
    emit checkFinished();
    return std::nullopt;
}

// The arguments are taken by value because the coroutine outlives the call expression; its frame
// keeps the copies across the wait.
QCoro::Task<UpdaterController::FeedDownload> UpdaterController::download(QUrl feed, qint64 sizeLimit,
                                                                         std::chrono::milliseconds timeLimit)
{
    FeedDownload result;
    // Deleted later, never inside one of the reply's own signals.
    auto* network = new QNetworkAccessManager;
    QNetworkRequest request(feed);
    // This limits a stall, 30 seconds without any data; timeLimit below bounds the whole wait,
    // even for a feed that keeps trickling in.
    request.setTransferTimeout(30000);
    // A redirect may not leave HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    // The body is taken as it arrives and refused past the limit, so memory stays bounded.
    QByteArray& body = result.body;
    bool& tooLarge = result.tooLarge;
    auto refuse = [&] {
        if (!tooLarge) {
            tooLarge = true;
            body.clear();
            // Queued: aborting inside the reply's own signal would end the check in the middle of it.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    // An announced length over the limit ends the download early. The length may be absent or
    // wrong, so the bytes are counted below as well.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > sizeLimit) {
            refuse();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (tooLarge) {
            return;
        }
        body += reply->readAll();
        // A body of exactly the limit passes: with a limit of 1000, chunks of 600 and 400 are kept
        // and one more byte is refused.
        if (body.size() > sizeLimit) {
            refuse();
        }
    });
    auto awaitable = qCoro(reply);
    QCoro::Task<bool> finished = awaitable.waitForFinished(timeLimit);
    // False when the time limit runs out first. A refused body ends the wait through its abort, so
    // it can count as in time while tooLarge is set.
    result.inTime = co_await std::move(finished);
    if (!result.inTime) {
        reply->abort();
    }
    // An aborted reply is closed: nothing is left to read.
    if (!tooLarge && result.inTime && reply->isOpen()) {
        body += reply->readAll();
    }
    // The handlers refer to this frame.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status but 200 fails, even one that is no network error, such as 204. Without a
    // status, the network error alone decides.
    result.failed = reply->error() != QNetworkReply::NoError || (status.isValid() && status.toInt() != 200);
    result.errorText = reply->errorString();
    network->deleteLater();
    co_return result;
}

void UpdaterController::reportCheck(const FeedDownload& download, const std::optional<Release>& release)
{
    // The order matters: aborting a reply also sets its error, so the size and time causes are
    // tested before the general failure, which would hide them.
    if (download.tooLarge) {
        setLastCheckResult(QStringLiteral("Could not check for updates: the update feed is too large."));
    } else if (!download.inTime) {
        setLastCheckResult(
            QStringLiteral("Could not check for updates: the update feed took too long to arrive."));
    } else if (download.failed) {
        setLastCheckResult(QStringLiteral("Could not check for updates: ") + download.errorText);
    } else if (!release) {
        setLastCheckResult(QStringLiteral("Could not check for updates: the update feed names no version."));
    } else if (isNewer(release->version, m_options.currentVersion)) {
        // Only a secure page is offered to open.
        const QUrl page(release->page, QUrl::StrictMode);
        // A page that fails this test does not suppress the news; the release is announced with an
        // empty page.
        const bool secure = page.isValid() && page.scheme() == u"https" && !page.host().isEmpty();
        setLastCheckResult(QStringLiteral("Lumbrel %1 is available. You have version %2.")
                               .arg(release->version, m_options.currentVersion),
                           secure ? page.toString(QUrl::FullyEncoded) : QString());
    } else {
        setLastCheckResult(QStringLiteral("Lumbrel %1 is up to date.").arg(m_options.currentVersion));
    }
}

QCoro::Task<void> UpdaterController::check()
{
    // A second call during a check returns without a signal; the running check reports for both.
    if (m_isChecking) {
        co_return;
    }
    const std::optional<QUrl> feed = feedToCheck();
    if (!feed) {
        co_return;
    }
    // The awaits return to the event loop, where the controller may be deleted; this pointer then
    // turns null.
    QPointer<UpdaterController> self(this);
    setIsChecking(true);
    FeedDownload fetched = co_await download(*feed, m_options.sizeLimit, m_options.timeLimit);

    std::optional<Release> release;
    if (fetched.usable(m_options.sizeLimit)) {
        // Parsing a large feed takes a while: not on the GUI thread.
        QFuture<std::optional<Release>> parsed =
            Platform::runInBackground([body = std::move(fetched.body)] { return newestRelease(body); });
        release = co_await parsed;
    }
    if (!self) {
        co_return;
    }
    reportCheck(fetched, release);
    // Cleared before checkFinished, so that a listener can start the next check from that signal.
    setIsChecking(false);
    emit checkFinished();
}

std::optional<UpdaterController::Release> UpdaterController::newestRelease(const QByteArray& appcast)
{
    QXmlStreamReader xml(appcast);
    std::optional<Release> newest;
    auto consider = [&newest](const QString& version, const QString& page) {
        const QString trimmed = version.trimmed();
        // Text without a leading number, such as "nightly", is skipped. Of equal versions the
        // first in the feed stays.
        if (!trimmed.isEmpty() && !QVersionNumber::fromString(trimmed).isNull() &&
            (!newest || isNewer(trimmed, newest->version))) {
            newest = Release{trimmed, page.trimmed()};
        }
    };
    bool inItem = false;
    QString itemVersion;
    QString itemShortVersion;
    QString itemLink;
    QString itemEnclosure;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            if (name == u"item") {
                inItem = true;
                // Cleared for each item, or one without a link would inherit the page of the item
                // before it.
                itemVersion.clear();
                itemShortVersion.clear();
                itemLink.clear();
                itemEnclosure.clear();
            } else if (inItem && name == u"enclosure") {
                const QXmlStreamAttributes attributes = xml.attributes();
                for (const QXmlStreamAttribute& attribute : attributes) {
                    // Attributes fill only empty fields while the child elements below overwrite,
                    // so an element wins whichever comes first. The names are compared without
                    // their namespace prefix.
                    if (attribute.name() == u"version" && itemVersion.isEmpty()) {
                        itemVersion = attribute.value().toString();
                    } else if (attribute.name() == u"shortVersionString" && itemShortVersion.isEmpty()) {
                        itemShortVersion = attribute.value().toString();
                    } else if (attribute.name() == u"url" && itemEnclosure.isEmpty()) {
                        itemEnclosure = attribute.value().toString();
                    }
                }
            } else if (inItem && name == u"version") {
                itemVersion = xml.readElementText();
            } else if (inItem && name == u"shortVersionString") {
                itemShortVersion = xml.readElementText();
            } else if (inItem && name == u"link" && xml.namespaceUri().isEmpty()) {
                itemLink = xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == u"item") {
            inItem = false;
            // The short version is preferred: an item with version 57 and short version 1.10 is
            // compared as 1.10.
            consider(itemShortVersion.isEmpty() ? itemVersion : itemShortVersion,
                     itemLink.isEmpty() ? itemEnclosure : itemLink);
        }
    }
    // Malformed or truncated XML discards releases already found, since the newest one may be in
    // the part that was not read.
    if (xml.hasError()) {
        return std::nullopt;
    }
    return newest;
}

} // namespace Lumbrel
