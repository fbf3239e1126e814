// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Platform/SampleBufferDisplayLayer.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

class QQuickWindow;
class QQmlEngine;

namespace Platform
{

// The span of media time a picture-in-picture window shows, in seconds; the duration may be
// infinite (an open-ended range).
struct PictureInPictureTimeRange {
    bool isValid = false;
    double start = 0;
    double duration = 0;

    static PictureInPictureTimeRange invalid() { return {}; }
    static PictureInPictureTimeRange fromStart(double start, double duration)
    {
        return {true, start, duration};
    }
    static PictureInPictureTimeRange fromTimeToTime(double start, double end)
    {
        return {true, start, end - start};
    }
    bool contains(double time) const { return isValid && time >= start && time < start + duration; }
    bool operator==(const PictureInPictureTimeRange&) const = default;
};

// Where the picture-in-picture window sits and how big it is, as plain functions of the video's
// aspect ratio (width / height) and the screen's free area.
namespace PictureInPictureGeometry
{
// About the area of a 480x270 window in the video's shape (portrait opens portrait), never more than
// 45 % of the area's width or 60 % of its height, and never below the smallest size.
QSize initialSize(double aspect, QRect available);
// The initial size in the bottom-right corner of the area, 24 px from its edges.
QRect initialGeometry(double aspect, QRect available);
// The smallest window of the shape that still holds the controls: at least 150 px wide and 90 px
// on its short side, unless that would make it longer than 480 px.
QSize minimumSize(double aspect);
// `start` resized by a drag of `delta` on `edges` (a corner is two), keeping `aspect`, anchored at
// the opposite edge or corner, within `minimum` and the size of `available`.
QRect resized(QRect start, QPoint delta, Qt::Edges edges, double aspect, QSize minimum, QRect available);
// A size the window was given from outside (the window manager's resize) brought back to `aspect`:
// the side that changed most since `previous` leads (the width when there is no previous size), within
// `minimum` and `largest` (an empty `largest`: no bound). A size within 2 px of the shape stays, so that
// the window manager's own rounding is never fought.
QSize keptInShape(QSize size, QSize previous, double aspect, QSize minimum, QSize largest);
// The edges a press at `point` in a window of `size` grabs: those within `border` px; none inside.
Qt::Edges edgesAt(QPointF point, QSizeF size, double border = 8);
} // namespace PictureInPictureGeometry

// A start the window could not make.
class PictureInPictureError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the window asks about the video it shows. Called on the GUI thread.
class PictureInPicturePlaybackDelegate
{
public:
    virtual ~PictureInPicturePlaybackDelegate() = default;
    virtual void setPlaying(bool playing) = 0;
    virtual PictureInPictureTimeRange timeRangeForPlayback() = 0;
    virtual bool isPlaybackPaused() = 0;
    // `interval` in seconds (not a number or infinite: no interval); the completion must run once.
    virtual void skipByInterval(double interval, std::function<void()> completion) = 0;
    // The size in pixels the window now shows the video at.
    virtual void didTransitionToRenderSize(QSize size) = 0;
};

// What the window tells its owner. Called on the GUI thread.
class PictureInPictureWindowDelegate
{
public:
    virtual ~PictureInPictureWindowDelegate() = default;
    virtual void willStartPictureInPicture() = 0;
    virtual void didStartPictureInPicture() = 0;
    virtual void willStopPictureInPicture() = 0;
    virtual void didStopPictureInPicture() = 0;
    // The user asked for the full interface back; the stop goes on once `completion` is called.
    virtual void restoreUserInterface(std::function<void(bool)> completion) = 0;
    virtual void failedToStartPictureInPicture(std::exception_ptr error) = 0;
};

// The platform's picture-in-picture service: a frameless window that asks to stay above the others
// (an X11 window manager keeps it there; on Wayland no protocol lets a client ask, and the compositor
// decides, by a rule on the window's title where the user sets one) and shows a display layer with its own
// controls (play/pause, skip, back to the player window, close). Starting and stopping report through the
// delegate in the order will-start, did-start, will-stop, did-stop, each after the call that asked for it has
// returned; the possible and active states notify their changes.
class PictureInPictureWindow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPictureInPicturePossible READ isPictureInPicturePossible NOTIFY
                   isPictureInPicturePossibleChanged)
    Q_PROPERTY(
        bool isPictureInPictureActive READ isPictureInPictureActive NOTIFY isPictureInPictureActiveChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playbackStateChanged)
    Q_PROPERTY(bool canSkip READ canSkip NOTIFY playbackStateChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    // Supported where the small window can be shown beside the others (xcb, wayland), or when a
    // test says so.
    static bool isPictureInPictureSupported();
    // The window's own title, one for every video: "Picture in Picture".
    static QString windowTitle();
    static void setSupportedOverrideForTesting(std::optional<bool> supported);

    // The layer stays the caller's; the window shows it while active.
    PictureInPictureWindow(SampleBufferDisplayLayer* layer,
                           PictureInPicturePlaybackDelegate* playbackDelegate, QObject* parent = nullptr);
    ~PictureInPictureWindow() override;

    void setDelegate(PictureInPictureWindowDelegate* delegate) { m_delegate = delegate; }
    void setPlaybackDelegate(PictureInPicturePlaybackDelegate* delegate) { m_playbackDelegate = delegate; }
    bool requiresLinearPlayback() const { return m_requiresLinearPlayback; }
    void setRequiresLinearPlayback(bool value);

    bool isPictureInPicturePossible() const { return m_possible; }
    bool isPictureInPictureActive() const { return m_active; }
    bool isPlaying() const { return m_playing; }
    bool canSkip() const { return !m_requiresLinearPlayback; }
    // The video's title (the window's own title stays windowTitle()).
    QString title() const { return m_title; }
    void setTitle(const QString& title);

    void startPictureInPicture();
    void stopPictureInPicture();
    // Asks the playback delegate again for the paused state and the time range.
    void invalidatePlaybackState();
    // The shape of the video to show (its display size); the window opens in it. An empty size
    // keeps 16:9.
    void setVideoSize(QSizeF size);
    double videoAspect() const { return m_videoAspect; }
    // The size in pixels the window shows the video at once it is started: its present size when it
    // was sized for this shape already, else the size it opens at.
    QSize expectedRenderSize() const;

    // The window while it exists (for tests and the window manager's view of it).
    QQuickWindow* window() const { return m_window.get(); }
    PictureInPictureTimeRange timeRange() const { return m_timeRange; }

    // The window's own controls.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void skip(double seconds);
    Q_INVOKABLE void restore();
    Q_INVOKABLE void close();
    // A press on the picture, not on a control: once the pointer has moved past the drag threshold
    // with the button held, near an edge it resizes the window, elsewhere it moves it. The window
    // manager does it where it can; otherwise the window follows the pointer itself until the button
    // is let go. A press let go without moving changes nothing.
    Q_INVOKABLE void beginGesture(QPointF point);
    Q_INVOKABLE int edgesAt(QPointF point) const;
    Q_INVOKABLE void quitApplication();
    // A transport key pressed in the window (Space, the arrows, m, f, Escape): its owner acts on it as
    // the player's own window does.
    Q_INVOKABLE void transportKey(int key, int modifiers) { emit transportKeyPressed(key, modifiers); }

signals:
    void transportKeyPressed(int key, int modifiers);
    void isPictureInPicturePossibleChanged();
    void isPictureInPictureActiveChanged();
    void playbackStateChanged();
    void titleChanged();

private:
    void setPossible(bool value);
    void setActive(bool value);
    void createWindow();
    void finishStop();
    void reportRenderSize();
    void fitToVideo();
    void startPendingGesture();
    // Brings a size the window manager gave back to the video's shape (after the resize settled).
    void keepShape();
    // Tells the window manager the video's shape (X11's aspect hint), after Qt wrote the size hints.
    void claimAspect();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<SampleBufferDisplayLayer> m_layer;
    PictureInPicturePlaybackDelegate* m_playbackDelegate = nullptr;
    PictureInPictureWindowDelegate* m_delegate = nullptr;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    bool m_possible = false;
    bool m_active = false;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_playing = false;
    bool m_requiresLinearPlayback = false;
    QString m_title;
    QSize m_renderSize;
    double m_videoAspect = 16.0 / 9.0;
    // The aspect the window was last sized for; it is sized again only for another one, so that
    // the place and size the user gave it stay.
    double m_sizedAspect = 0;
    // A move or resize the window does itself: what it started from.
    struct Gesture {
        Qt::Edges edges;
        QRect startGeometry;
        std::optional<QPoint> startPointer;
    };
    std::optional<Gesture> m_gesture;
    // A press on the picture that starts a gesture once the pointer moves far enough.
    struct PendingGesture {
        QPointF point;
        std::optional<QPoint> pressPointer;
    };
    std::optional<PendingGesture> m_pendingGesture;
    // The last size in the video's shape, to tell which side a resize from outside changed.
    QSize m_shapedSize;
    bool m_shapeCheckDue = false;
    std::optional<QPoint> m_lastPressPointer;
    PictureInPictureTimeRange m_timeRange;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Platform
