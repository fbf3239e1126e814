#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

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

public:
    struct Options {
        // Empty: the application's own version ("1.0" when it has none).
        QString currentVersion;
        // Only tests read a feed from a plain-HTTP server of their own.
        bool allowPlainHttp = false;
    };

    static UpdaterController& shared();
    explicit UpdaterController(QObject* parent = nullptr);
    UpdaterController(Options options, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool isChecking() const { return m_isChecking; }
    const QString& lastCheckResult() const { return m_lastCheckResult; }

    // The text stored under "LumbrelUpdateFeedURL", exactly as stored; none without one.
    static std::optional<QString> feedURLString();

    Q_INVOKABLE void checkForUpdates();
    // The same, awaitable.
    QCoro::Task<void> check();

    // The newest version an appcast names (sparkle:shortVersionString, else sparkle:version, of each
    // item or its enclosure); none when it names none.
    static std::optional<QString> newestVersion(const QByteArray& appcast);

signals:
    void canCheckForUpdatesChanged();
    void isCheckingChanged();
    void lastCheckResultChanged();

private:
    // The feed address when it is one this controller may read.
    std::optional<QUrl> usableFeed() const;
    void refreshCanCheck();
    void setIsChecking(bool checking);
    void setLastCheckResult(const QString& text);

    Options m_options;
    bool m_canCheckForUpdates = false;
    bool m_isChecking = false;
    QString m_lastCheckResult;
};

} // namespace Lumbrel
