// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace Lumbrel
{

// Tells the user whether a newer Lumbrel exists. It reads the update feed (an appcast) over HTTPS and
// compares versions; it never downloads or runs anything. Without a configured feed it does nothing.
class UpdaterController : public QObject
{
    Q_OBJECT
    // Whether the "Check for Updates…" command can start a check now.
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    // The outcome of the last check, for the user; empty before any.
    Q_PROPERTY(QString lastCheckResult READ lastCheckResult NOTIFY lastCheckResultChanged)
    // Where the newer version the last check found can be had (an https:// page); empty otherwise.
    Q_PROPERTY(QString lastCheckPage READ lastCheckPage NOTIFY lastCheckResultChanged)

public:
    struct Options {
        // Empty: the application's own version ("1.0" when it has none).
        QString currentVersion;
        // Only tests read a feed from a plain-HTTP server of their own.
        bool allowPlainHttp = false;
        // A feed larger than this is refused; a check taking longer than the time limit is stopped
        // (the transfer time-out alone only limits pauses, so a feed that keeps trickling in would run
        // on for ever).
        qint64 sizeLimit = 4 * 1024 * 1024;
        std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
    };

    // What a feed offers: its newest version and the page of that release.
    struct Release {
        QString version;
        // The item's link, else its enclosure's address; empty when it has neither.
        QString page;
    };

    static UpdaterController& shared();
    explicit UpdaterController(QObject* parent = nullptr);
    UpdaterController(Options options, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool isChecking() const { return m_isChecking; }
    const QString& lastCheckResult() const { return m_lastCheckResult; }
    const QString& lastCheckPage() const { return m_lastCheckPage; }

    // The text stored under "LumbrelUpdateFeedURL", exactly as stored; none without one.
    static std::optional<QString> feedURLString();

    Q_INVOKABLE void checkForUpdates();
    // The same, awaitable.
    QCoro::Task<void> check();

    // The newest release an appcast names (sparkle:shortVersionString, else sparkle:version, of each
    // item or its enclosure); none when it names none.
    static std::optional<Release> newestRelease(const QByteArray& appcast);

signals:
    void canCheckForUpdatesChanged();
    void isCheckingChanged();
    void lastCheckResultChanged();
    // A check has ended (also one that could not start); lastCheckResult tells how.
    void checkFinished();

private:
    // What reading the feed gave.
    struct FeedDownload {
        QByteArray body;
        bool tooLarge = false;
        bool inTime = false;
        bool failed = false;
        QString errorText;
        bool usable(qint64 sizeLimit) const
        {
            return !tooLarge && inTime && !failed && body.size() <= sizeLimit;
        }
    };

    // The feed address when it is one this controller may read.
    std::optional<QUrl> usableFeed() const;
    // The feed to check; none, with the reason said and the check finished, when there is none.
    std::optional<QUrl> feedToCheck();
    // Reads the feed, its body bounded by the size limit and the whole by the time limit.
    static QCoro::Task<FeedDownload> download(QUrl feed, qint64 sizeLimit,
                                              std::chrono::milliseconds timeLimit);
    // Says how the check went.
    void reportCheck(const FeedDownload& download, const std::optional<Release>& release);
    void refreshCanCheck();
    void setIsChecking(bool checking);
    void setLastCheckResult(const QString& text, const QString& page = QString());

    Options m_options;
    bool m_canCheckForUpdates = false;
    bool m_isChecking = false;
    QString m_lastCheckResult;
    QString m_lastCheckPage;
};

} // namespace Lumbrel
