// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowRules.h"

#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class QQmlComponent;
class QQmlContext;
class QQuickWindow;

namespace Norvane
{
class VLCInstance;
} // namespace Norvane

namespace Lumbrel
{

// One preview frame of the seek bar.
struct ScrubTile {
    int id = 0;
    double seconds = 0;
    QImage image;
};

// The C++ side of one player window: owns the window's Player for the window's whole life, loads the
// request's video at its start position, keeps the session entry and the library's watch position
// current, makes the seek bar's preview tiles and stores bookmarks. Made with its window by
// createWindow() (the window registry's way), the view's required property `model`; the view calls
// windowShown() when it appears and windowClosed() when it goes away.
class BookmarkEvents;
class NativeLibraryService;
class ScreenSaverInhibitor;
class SessionManager;

class PlayerWindowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A player window's model comes with its window.")
    Q_PROPERTY(Lumbrel::VideoOpenRequest request READ request NOTIFY requestChanged)
    Q_PROPERTY(Norvane::Player* player READ player CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY requestChanged)
    Q_PROPERTY(bool hasVideoId READ hasVideoId NOTIFY requestChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadFailedChanged)
    Q_PROPERTY(double currentTimeSeconds READ currentTimeSeconds NOTIFY timesChanged)
    Q_PROPERTY(qint64 currentSeconds READ currentSeconds NOTIFY timesChanged)
    Q_PROPERTY(double durationSeconds READ durationSeconds NOTIFY timesChanged)
    Q_PROPERTY(QString timeLabelText READ timeLabelText NOTIFY timesChanged)
    Q_PROPERTY(qint64 momentSeconds READ momentSeconds NOTIFY timesChanged)
    // Where the seek bar's knob stands: the player's position, and the end while the last picture of
    // a clip played to its end stays on screen.
    Q_PROPERTY(double knobPosition READ knobPosition NOTIFY knobPositionChanged)
    Q_PROPERTY(int scrubTileCount READ scrubTileCount NOTIFY scrubTilesChanged)
    Q_PROPERTY(QList<double> scrubTileSeconds READ scrubTileSeconds NOTIFY scrubTilesChanged)
    Q_PROPERTY(QList<double> playbackRates READ playbackRates CONSTANT)
    // Picture in picture: the controller of this window's player (its isPossible and isActive).
    Q_PROPERTY(Norvane::PiPController* pipController READ pipController CONSTANT)
    // The file plays sound and has no picture: known once its tracks are (an audio track and no
    // video track). Such a file offers no picture in picture.
    Q_PROPERTY(bool isAudioOnly READ isAudioOnly NOTIFY isAudioOnlyChanged)

public:
    // Over the application's own services.
    explicit PlayerWindowModel(QObject* parent = nullptr);
    PlayerWindowModel(SessionManager& sessions, NativeLibraryService& library,
                      ScreenSaverInhibitor& screenSaver, BookmarkEvents& bookmarkEvents,
                      QObject* parent = nullptr);
    ~PlayerWindowModel() override;

    // The engine every player window plays on; the shared instance unless one was set (tests run a
    // headless engine).
    static std::shared_ptr<Norvane::VLCInstance> engine();
    static void setEngine(std::shared_ptr<Norvane::VLCInstance> engine);
    // How long a media may show neither a picture nor a time nor a length before it counts as one
    // that cannot play (a large file of zeros under a video's name keeps libvlc reading for minutes).
    static constexpr std::chrono::milliseconds kLongestSilentStart{20000};
    void setLongestSilentStart(std::chrono::milliseconds wait) { m_silentStart.setInterval(wait); }

    // A player window of `view` (VideoPlayerWindow.qml, in `context` or the engine's root context)
    // over a model of its own for `request`, which goes with the window; the caller owns the window.
    // None, with the view's errors in the log, when the view makes no window.
    static QQuickWindow* createWindow(QQmlComponent& view, const VideoOpenRequest& request,
                                      QQmlContext* context = nullptr);

    VideoOpenRequest request() const { return m_request.value_or(VideoOpenRequest{}); }
    // Set once, before the window is shown.
    void setRequest(const VideoOpenRequest& request);

    Norvane::Player* player() const { return m_player.get(); }
    QString title() const;
    QString failureText() const;
    bool hasVideoId() const { return m_request && m_request->videoId.has_value(); }
    bool loadFailed() const { return m_loadFailed; }
    double currentTimeSeconds() const;
    qint64 currentSeconds() const { return PlayerWindow::roundedSeconds(currentTimeSeconds()); }
    double durationSeconds() const;
    QString timeLabelText() const;
    double knobPosition() const;
    const QList<ScrubTile>& scrubTiles() const { return m_scrubTiles; }
    int scrubTileCount() const { return int(m_scrubTiles.size()); }
    QList<double> scrubTileSeconds() const;
    QList<double> playbackRates() const { return PlayerWindow::playbackRates(); }
    bool isClosed() const { return m_closed; }
    Norvane::PiPController* pipController() const { return m_pipController.get(); }
    bool isAudioOnly() const { return m_audioOnly; }

    // The window appeared: starts loading, adds the request to the session list.
    Q_INVOKABLE void windowShown();
    // The window went away: one last position save, stop, the session entry removed, tiles dropped.
    Q_INVOKABLE void windowClosed();

    // Transport for the controls.
    Q_INVOKABLE void playAddress(const QUrl& url, qint64 startSeconds);
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void skip(double seconds);
    Q_INVOKABLE void seekToSeconds(double seconds);
    // To the last moment of a known duration (paused: to its last picture); nothing without one.
    Q_INVOKABLE void seekToEnd();
    static constexpr double kPausedEndMargin = 0.1;
    // A move of the seek slider: fast, only while something plays.
    Q_INVOKABLE void scrubTo(double fraction);
    // The end of a drag: a precise seek; an unknown duration drops it.
    Q_INVOKABLE void finishScrub(double fraction);
    Q_INVOKABLE void setRate(double rate);
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void toggleMute();
    // The keys' steps: the volume by 5 % (`steps` up or down), the speed to the next one of the menu.
    Q_INVOKABLE void stepVolume(int steps);
    Q_INVOKABLE void stepRate(int direction);
    // Moves the video into the picture-in-picture window, or back.
    Q_INVOKABLE void togglePictureInPicture();

    Q_INVOKABLE QImage nearestTileImage(double fraction) const;
    Q_INVOKABLE bool hasNearestTile(double fraction) const;
    Q_INVOKABLE QString previewTimeText(double fraction) const;
    Q_INVOKABLE double bubbleCentre(double fraction, double width, double bubbleWidth) const
    {
        return PlayerWindow::bubbleCentre(fraction, width, bubbleWidth);
    }
    // {volumeSlider, time}: which of the row's parts that give way still fit.
    Q_INVOKABLE QVariantMap controlsRowFit(double available, double fixedWidth, double timeWidth,
                                           double sliderWidth) const
    {
        const PlayerWindow::ControlsRowFit fit =
            PlayerWindow::controlsRowFit(available, fixedWidth, timeWidth, sliderWidth);
        return {{QStringLiteral("volumeSlider"), fit.volumeSlider}, {QStringLiteral("time"), fit.time}};
    }
    Q_INVOKABLE QString rateTitle(double rate) const { return PlayerWindow::rateTitle(rate); }
    Q_INVOKABLE bool isCurrentRate(double rate) const;
    Q_INVOKABLE QString bookmarkMessage() const { return PlayerWindow::bookmarkMessage(momentSeconds()); }
    // The second a bookmark made now marks: the current one, and the end's while the last picture of a
    // clip played to its end stays on screen (libvlc's time is 0 then).
    qint64 momentSeconds() const;
    // Save of the bookmark alert: the moment's second and the trimmed label.
    Q_INVOKABLE void saveBookmark(const QString& label);

    // The row write of a watch position (the stored value follows the window's rule); not awaited.
    void persistPlaybackPosition(const QString& videoId, double position, double duration);
    // The bookmark insert; announces the bookmark once it is stored.
    QCoro::Task<void> createBookmark(QString videoId, qint64 seconds, QString label);

signals:
    void requestChanged();
    void loadFailedChanged();
    void timesChanged();
    void knobPositionChanged();
    void scrubTilesChanged();
    // After a watch-position row write finished (also when it failed), for those who wait for it.
    void positionPersisted(double storedPosition);
    // A bookmark insert ended; when it failed, `problem` says why in the user's words.
    void bookmarkFinished(bool stored, const QString& problem);
    // The picture-in-picture window asked for the player window back.
    void restoreRequested();
    // A transport key pressed in the picture-in-picture window: the view acts on it as on its own.
    void smallWindowKeyPressed(int key, int modifiers);
    void isAudioOnlyChanged();

private:
    SessionManager& m_sessions;
    NativeLibraryService& m_library;
    ScreenSaverInhibitor& m_screenSaver;
    BookmarkEvents& m_bookmarkEvents;

    QCoro::Task<void> loadAndPlay();
    void playOnceTheViewIsBound();
    QCoro::Task<void> generateScrubTiles();
    void handleCurrentTimeChange();
    void handleReachedEnd();
    void handleStateChange();
    void savePlaybackPosition();
    void setLoadFailed();
    void startTilesWhenReady();
    // Tells the screen saver inhibitor whether this window wants the screen awake: it plays, and its
    // picture is on screen (the window shown and not minimized, or in picture in picture).
    void updateKeepAwake();
    void updateAudioOnly();
    bool shouldKeepAwake() const;

    std::shared_ptr<Norvane::VLCInstance> m_engine;
    std::unique_ptr<Norvane::Player> m_player;
    // Goes before the player it drives.
    std::unique_ptr<Norvane::PiPController> m_pipController;
    std::optional<VideoOpenRequest> m_request;
    bool m_loadFailed = false;
    bool m_audioOnly = false;
    bool m_shown = false;
    QMetaObject::Connection m_viewBindWatch;
    // Started with each play: a media still silent when it fires cannot play.
    QTimer m_silentStart;
    QMetaObject::Connection m_viewOwnerWatch;
    bool m_closed = false;
    int m_quitHook = 0;
    bool m_sawTime = false;
    // Where playback was asked to start, until the player reports a time of its own: libvlc reports 0
    // while it goes there, and the time and the knob would read 0:00 under the picture at the start.
    double m_startSeconds = 0;
    bool m_sawPicture = false;
    bool m_tilesStarted = false;
    PlayerWindow::SaveThrottle m_saveThrottle;
    QList<ScrubTile> m_scrubTiles;
    std::stop_source m_tilesStop;
    // The window this model is part of, once shown; none for a model without one.
    QPointer<QWindow> m_window;
    bool m_keepsAwake = false;
};

// Paints a QImage (a scrub tile) filling its bounds, cropped to keep its aspect.
class ScrubTileImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    explicit ScrubTileImage(QQuickItem* parent = nullptr);
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image);
    bool hasImage() const { return !m_image.isNull(); }
    void paint(QPainter* painter) override;

signals:
    void imageChanged();

private:
    QImage m_image;
};

// Registers the Norvane types the player window uses in "Norvane" 1.0: the Player, the PiPController
// (neither creatable) and PlayerState. PlayerWindowModel and ScrubTileImage belong to the module "Lumbrel".
void registerPlayerQmlTypes();

} // namespace Lumbrel
