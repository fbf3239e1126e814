#include "Platform/PictureInPictureWindow.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace Platform
{

Q_LOGGING_CATEGORY(lcPictureInPicture, "platform.picture-in-picture", QtInfoMsg)

namespace
{

std::optional<bool>& supportedOverride()
{
    static std::optional<bool> value;
    return value;
}

// The window's controls over the video: they show while the pointer is over the window.
constexpr const char* kControls = R"(
import QtQuick
import QtQuick.Controls

Item {
    id: root
    anchors.fill: parent
    property bool hovered: hover.hovered
    HoverHandler { id: hover }
    Rectangle {
        anchors.fill: parent
        color: "#60000000"
        visible: root.hovered
    }
    Row {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        spacing: 4
        visible: root.hovered
        ToolButton {
            objectName: "restoreButton"
            icon.name: "view-restore"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Back to the Player Window")
            onClicked: pip.restore()
        }
        ToolButton {
            objectName: "closeButton"
            icon.name: "window-close"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Close")
            onClicked: pip.close()
        }
    }
    Row {
        anchors.centerIn: parent
        spacing: 12
        visible: root.hovered
        ToolButton {
            objectName: "skipBackButton"
            visible: pip.canSkip
            icon.name: "media-seek-backward"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Back 10 Seconds")
            onClicked: pip.skip(-10)
        }
        ToolButton {
            objectName: "playPauseButton"
            icon.name: pip.playing ? "media-playback-pause" : "media-playback-start"
            ToolTip.visible: hovered
            ToolTip.text: pip.playing ? qsTr("Pause") : qsTr("Play")
            onClicked: pip.togglePlayback()
        }
        ToolButton {
            objectName: "skipForwardButton"
            visible: pip.canSkip
            icon.name: "media-seek-forward"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Forward 10 Seconds")
            onClicked: pip.skip(10)
        }
    }
}
)";

} // namespace

bool PictureInPictureWindow::isPictureInPictureSupported()
{
    if (supportedOverride()) {
        return *supportedOverride();
    }
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

void PictureInPictureWindow::setSupportedOverrideForTesting(std::optional<bool> supported)
{
    supportedOverride() = supported;
}

PictureInPictureWindow::PictureInPictureWindow(SampleBufferDisplayLayer* layer,
                                               PictureInPicturePlaybackDelegate* playbackDelegate,
                                               QObject* parent)
    : QObject(parent), m_layer(layer), m_playbackDelegate(playbackDelegate)
{
    m_possible = isPictureInPictureSupported() && m_layer;
}

PictureInPictureWindow::~PictureInPictureWindow()
{
    m_alive.reset();
    if (m_layer) {
        m_layer->setParentItem(nullptr);
    }
    m_window.reset();
    m_engine.reset();
}

void PictureInPictureWindow::setPossible(bool value)
{
    if (m_possible != value) {
        m_possible = value;
        emit isPictureInPicturePossibleChanged();
    }
}

void PictureInPictureWindow::setActive(bool value)
{
    if (m_active != value) {
        m_active = value;
        emit isPictureInPictureActiveChanged();
    }
}

void PictureInPictureWindow::setRequiresLinearPlayback(bool value)
{
    if (m_requiresLinearPlayback != value) {
        m_requiresLinearPlayback = value;
        emit playbackStateChanged();
    }
}

void PictureInPictureWindow::setTitle(const QString& title)
{
    if (m_title != title) {
        m_title = title;
        if (m_window) {
            m_window->setTitle(title);
        }
        emit titleChanged();
    }
}

void PictureInPictureWindow::createWindow()
{
    if (m_window) {
        return;
    }
    m_window = std::make_unique<QQuickWindow>();
    m_window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setColor(Qt::black);
    m_window->setTitle(m_title);
    m_window->setMinimumSize(QSize(160, 90));
    QSize size(480, 270);
    QPoint position(0, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        position = QPoint(area.right() - size.width() - 24, area.bottom() - size.height() - 24);
    }
    m_window->setGeometry(QRect(position, size));
    QObject::connect(m_window.get(), &QWindow::widthChanged, this, [this] { reportRenderSize(); });
    QObject::connect(m_window.get(), &QWindow::heightChanged, this, [this] { reportRenderSize(); });

    m_engine = std::make_unique<QQmlEngine>();
    m_engine->rootContext()->setContextProperty(QStringLiteral("pip"), this);
    QQmlComponent component(m_engine.get());
    component.setData(QByteArray(kControls),
                      QUrl(QStringLiteral("qrc:/Platform/PictureInPictureControls.qml")));
    QObject* controls = component.create();
    if (!controls) {
        qCWarning(lcPictureInPicture)
            << "The window's controls could not be made:" << component.errorString();
    }
    if (auto* item = qobject_cast<QQuickItem*>(controls)) {
        item->setParent(m_window->contentItem());
        item->setParentItem(m_window->contentItem());
        item->setZ(1);
    }
}

void PictureInPictureWindow::reportRenderSize()
{
    if (!m_window || !m_active) {
        return;
    }
    const qreal ratio = m_window->devicePixelRatio();
    const QSize pixels(int(std::lround(m_window->width() * ratio)),
                       int(std::lround(m_window->height() * ratio)));
    if (m_layer) {
        m_layer->setSize(m_window->size());
    }
    if (pixels != m_renderSize && m_playbackDelegate) {
        m_renderSize = pixels;
        m_playbackDelegate->didTransitionToRenderSize(pixels);
    }
}

void PictureInPictureWindow::startPictureInPicture()
{
    if (m_active || m_starting) {
        return;
    }
    m_starting = true;
    std::weak_ptr<bool> alive = m_alive;
    // Like the platform's own service: the delegate hears of the start after this call returned.
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.lock()) {
            return;
        }
        m_starting = false;
        if (!isPictureInPictureSupported() || !m_layer) {
            if (m_delegate) {
                m_delegate->failedToStartPictureInPicture(std::make_exception_ptr(
                    PictureInPictureError("Picture in picture is not available on this display")));
            }
            return;
        }
        if (m_delegate) {
            m_delegate->willStartPictureInPicture();
        }
        createWindow();
        m_layer->setParentItem(m_window->contentItem());
        m_layer->setPosition(QPointF(0, 0));
        m_layer->setSize(m_window->size());
        m_layer->setZ(0);
        m_window->show();
        m_window->raise();
        setActive(true);
        invalidatePlaybackState();
        reportRenderSize();
        if (m_delegate) {
            m_delegate->didStartPictureInPicture();
        }
    });
}

void PictureInPictureWindow::stopPictureInPicture()
{
    if (!m_active || m_stopping) {
        return;
    }
    m_stopping = true;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock()) {
            finishStop();
        }
    });
}

void PictureInPictureWindow::finishStop()
{
    m_stopping = false;
    if (!m_active) {
        return;
    }
    if (m_delegate) {
        m_delegate->willStopPictureInPicture();
    }
    if (m_window) {
        m_window->hide();
    }
    if (m_layer) {
        m_layer->setParentItem(nullptr);
    }
    m_renderSize = QSize();
    setActive(false);
    if (m_delegate) {
        m_delegate->didStopPictureInPicture();
    }
}

void PictureInPictureWindow::invalidatePlaybackState()
{
    if (!m_playbackDelegate) {
        return;
    }
    const bool playing = !m_playbackDelegate->isPlaybackPaused();
    m_timeRange = m_playbackDelegate->timeRangeForPlayback();
    if (playing != m_playing) {
        m_playing = playing;
        emit playbackStateChanged();
    }
}

void PictureInPictureWindow::togglePlayback()
{
    if (!m_active || !m_playbackDelegate) {
        return;
    }
    m_playbackDelegate->setPlaying(m_playbackDelegate->isPlaybackPaused());
    invalidatePlaybackState();
}

void PictureInPictureWindow::skip(double seconds)
{
    if (!m_active || !m_playbackDelegate || m_requiresLinearPlayback) {
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_playbackDelegate->skipByInterval(seconds, [this, alive] {
        if (alive.lock()) {
            invalidatePlaybackState();
        }
    });
}

void PictureInPictureWindow::restore()
{
    if (!m_active || m_stopping) {
        return;
    }
    if (!m_delegate) {
        stopPictureInPicture();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    auto called = std::make_shared<bool>(false);
    m_delegate->restoreUserInterface([this, alive, called](bool) {
        if (*called || !alive.lock()) {
            return;
        }
        *called = true;
        stopPictureInPicture();
    });
}

void PictureInPictureWindow::close()
{
    stopPictureInPicture();
}

} // namespace Platform
