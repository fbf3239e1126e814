// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Lumbrel
{

// Tells bookmark lists that a video got a new bookmark. Lives on the GUI thread.
class BookmarkEvents : public QObject
{
    Q_OBJECT
    // The video of the last announcement, "" before the first (what the views compare).
    Q_PROPERTY(QString lastVideoId READ lastVideoId NOTIFY lastChangeChanged)
public:
    struct Change {
        QUuid id;
        QString videoId;
        bool operator==(const Change&) const = default;
    };

    static BookmarkEvents& shared();

    const std::optional<Change>& lastChange() const { return m_lastChange; }
    QString lastVideoId() const { return m_lastChange ? m_lastChange->videoId : QString(); }
    // Stores the value; readers are told only when it differs from the stored one.
    void setLastChange(const std::optional<Change>& change);
    // Announces a new bookmark of a video.
    void announce(const QString& videoId);

signals:
    void lastChangeChanged();

private:
    std::optional<Change> m_lastChange;
};

} // namespace Lumbrel
