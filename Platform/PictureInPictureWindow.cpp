// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/PictureInPictureWindow.h"

#include "Platform/WindowControls.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// The X server's connection when `window` is an X11 window on screen; null elsewhere.
xcb_connection_t* x11Connection(QWindow& window)
{
    // Only on xcb: another platform (offscreen) may answer for X11 without a connection of its own.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.handle()) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// ICCCM's WM_SIZE_HINTS: 18 32-bit fields, the aspect pair (minimum, maximum) at 11 to 14 with its
// flag PAspect. Qt writes the other fields and knows no aspect, so the pair goes into what Qt wrote.
constexpr int kSizeHintsFields = 18;
constexpr uint32_t kSizeHintsAspect = 1u << 7;

// Asks an X11 window manager to keep `window` in the shape `aspect` (width / height) as it resizes
// it. Elsewhere (Wayland knows no such request) nothing: the window keeps its shape itself.
void setAspectHint(QWindow& window, double aspect)
{
    xcb_connection_t* connection = x11Connection(window);
    if (!connection || !std::isfinite(aspect) || aspect <= 0) {
        return;
    }
    const auto id = xcb_window_t(window.winId());
    std::array<uint32_t, kSizeHintsFields> hints{};
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS,
                                                              XCB_ATOM_WM_SIZE_HINTS, 0, kSizeHintsFields);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            const int fields = std::min(xcb_get_property_value_length(reply) / 4, kSizeHintsFields);
            std::memcpy(hints.data(), xcb_get_property_value(reply), size_t(fields) * 4);
        }
        std::free(reply);
    }
    // The simplest fraction of the shape (16:9 rather than 17778:10000): a window manager that rounds
    // down then still gives whole sizes such as 160x90.
    aspect = std::clamp(aspect, 0.05, 20.0);
    uint32_t denominator = 10000;
    for (uint32_t candidate = 1; candidate <= 1000; ++candidate) {
        if (std::abs(std::round(aspect * candidate) / candidate - aspect) < 1e-4 * aspect) {
            denominator = candidate;
            break;
        }
    }
    const auto numerator = uint32_t(std::lround(aspect * denominator));
    if ((hints[0] & kSizeHintsAspect) && hints[11] == numerator && hints[12] == denominator &&
        hints[13] == numerator && hints[14] == denominator) {
        return;
    }
    hints[0] |= kSizeHintsAspect;
    hints[11] = hints[13] = numerator;
    hints[12] = hints[14] = denominator;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, kSizeHintsFields, hints.data());
    xcb_flush(connection);
}

// Makes `window` transient for its whole window group (WM_TRANSIENT_FOR the root window, as ICCCM
// window managers read it): the window manager then keeps it above every window of the program, a
// full-screen one included, which the "above" state alone does not (openbox stacks a full-screen
// window over the windows above). X11 only; Qt removes the property as it shows the window, so it is
// set once the window is on screen.
void keepAboveTheProgramsWindows(QWindow& window)
{
    xcb_connection_t* connection = x11Connection(window);
    if (!connection) {
        return;
    }
    const auto id = xcb_window_t(window.winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (!tree) {
        return;
    }
    const xcb_window_t root = tree->root;
    std::free(tree);
    xcb_get_property_reply_t* current = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool set = current && current->format == 32 && xcb_get_property_value_length(current) == 4 &&
                     *static_cast<const xcb_window_t*>(xcb_get_property_value(current)) == root;
    std::free(current);
    if (set) {
        return;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                        1, &root);
    xcb_flush(connection);
}

} // namespace

namespace PictureInPictureGeometry
{

namespace
{

constexpr double kOpeningArea = 480.0 * 270.0;
constexpr int kMargin = 24;

double sane(double aspect)
{
    return std::isfinite(aspect) && aspect > 0 ? std::clamp(aspect, 0.05, 20.0) : 16.0 / 9.0;
}

QSize ofWidth(double width, double aspect)
{
    return QSize(int(std::lround(width)), int(std::lround(width / aspect)));
}

} // namespace

QSize minimumSize(double aspect)
{
    aspect = sane(aspect);
    // The short side at least 90, the width at least 150; a sliver of a video gets a thin window
    // rather than one longer than 480 px.
    double width = std::max(aspect >= 1 ? 90 * aspect : 90, 150.0);
    width = std::min({width, 480.0, 480.0 * aspect});
    return ofWidth(width, aspect);
}

QSize initialSize(double aspect, QRect available)
{
    aspect = sane(aspect);
    double width = std::sqrt(kOpeningArea * aspect);
    if (!available.isEmpty()) {
        width = std::min(width, available.width() * 0.45);
        width = std::min(width, available.height() * 0.6 * aspect);
    }
    const QSize smallest = minimumSize(aspect);
    return width < smallest.width() ? smallest : ofWidth(width, aspect);
}

QRect initialGeometry(double aspect, QRect available)
{
    const QSize size = initialSize(aspect, available);
    if (available.isEmpty()) {
        return QRect(QPoint(0, 0), size);
    }
    return QRect(QPoint(available.right() + 1 - size.width() - kMargin,
                        available.bottom() + 1 - size.height() - kMargin),
                 size);
}

QRect resized(QRect start, QPoint delta, Qt::Edges edges, double aspect, QSize minimum, QRect available)
{
    aspect = sane(aspect);
    if (!edges) {
        return start;
    }
    // How far each grabbed side moved outwards.
    double grownWidth = 0;
    double grownHeight = 0;
    if (edges & Qt::LeftEdge) {
        grownWidth = -delta.x();
    } else if (edges & Qt::RightEdge) {
        grownWidth = delta.x();
    }
    if (edges & Qt::TopEdge) {
        grownHeight = -delta.y();
    } else if (edges & Qt::BottomEdge) {
        grownHeight = delta.y();
    }
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    double width = start.width() + grownWidth;
    if (vertical && (!horizontal || std::abs(grownHeight * aspect) > std::abs(grownWidth))) {
        width = (start.height() + grownHeight) * aspect;
    }
    double largest = std::numeric_limits<double>::max();
    if (!available.isEmpty()) {
        largest = std::min<double>(available.width(), available.height() * aspect);
    }
    width = std::clamp(width, double(minimum.width()), std::max(largest, double(minimum.width())));
    const QSize size = ofWidth(width, aspect);
    // The sides that were not grabbed stay; an edge alone grows the window about its middle.
    QPoint topLeft = start.topLeft();
    if (edges & Qt::LeftEdge) {
        topLeft.rx() = start.right() + 1 - size.width();
    } else if (!horizontal) {
        topLeft.rx() = start.center().x() + 1 - size.width() / 2;
    }
    if (edges & Qt::TopEdge) {
        topLeft.ry() = start.bottom() + 1 - size.height();
    } else if (!vertical) {
        topLeft.ry() = start.center().y() + 1 - size.height() / 2;
    }
    return QRect(topLeft, size);
}

QSize keptInShape(QSize size, QSize previous, double aspect, QSize minimum, QSize largest)
{
    aspect = sane(aspect);
    if (size.isEmpty() || std::abs(size.height() * aspect - size.width()) <= 2 * std::max(aspect, 1.0)) {
        return size;
    }
    double width = size.width();
    if (previous.isValid()) {
        const double grownWidth = std::abs(size.width() - previous.width());
        const double grownHeight = std::abs(size.height() - previous.height()) * aspect;
        if (grownHeight > grownWidth) {
            width = size.height() * aspect;
        }
    }
    double widest = std::numeric_limits<double>::max();
    if (!largest.isEmpty()) {
        widest = std::min<double>(largest.width(), largest.height() * aspect);
    }
    width = std::clamp(width, double(minimum.width()), std::max(widest, double(minimum.width())));
    return ofWidth(width, aspect);
}

Qt::Edges edgesAt(QPointF point, QSizeF size, double border)
{
    Qt::Edges edges;
    if (point.x() < border) {
        edges |= Qt::LeftEdge;
    } else if (point.x() >= size.width() - border) {
        edges |= Qt::RightEdge;
    }
    if (point.y() < border) {
        edges |= Qt::TopEdge;
    } else if (point.y() >= size.height() - border) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

} // namespace PictureInPictureGeometry

bool PictureInPictureWindow::isPictureInPictureSupported()
{
    if (supportedOverride()) {
        return *supportedOverride();
    }
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

QString PictureInPictureWindow::windowTitle()
{
    return QStringLiteral("Picture in Picture");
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
    // The same title for every video, so that a desktop's window rule (KWin's rules, sway's
    // for_window) can keep the window on top where the compositor alone decides the stacking.
    m_window->setTitle(windowTitle());
    m_window->installEventFilter(this);
    QObject::connect(m_window.get(), &QWindow::widthChanged, this, [this] { reportRenderSize(); });
    QObject::connect(m_window.get(), &QWindow::heightChanged, this, [this] { reportRenderSize(); });

    m_engine = loadWindowControls(*m_window, this, QStringLiteral("PictureInPictureControls.qml"),
                                  lcPictureInPicture());
}

void PictureInPictureWindow::setVideoSize(QSizeF size)
{
    if (!(size.width() > 0 && size.height() > 0)) {
        return;
    }
    const double aspect = size.width() / size.height();
    // A shape within 1 % of the present one is the same picture (rounding of a sample aspect).
    if (std::abs(aspect / m_videoAspect - 1) < 0.01) {
        return;
    }
    m_videoAspect = aspect;
    // Opened before the video's size was known (at once after the player window), the window takes
    // the video's shape as soon as it is.
    if (m_window && m_active) {
        fitToVideo();
    }
}

QSize PictureInPictureWindow::expectedRenderSize() const
{
    QScreen* screen = m_window && m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    const qreal ratio = m_window ? m_window->devicePixelRatio() : screen ? screen->devicePixelRatio() : 1.0;
    const QSize size = m_window && m_sizedAspect == m_videoAspect
                           ? m_window->size()
                           : PictureInPictureGeometry::initialSize(
                                 m_videoAspect, screen ? screen->availableGeometry() : QRect());
    return QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
}

// Sizes the window for the video's shape when it opens first or the shape changed since.
void PictureInPictureWindow::fitToVideo()
{
    if (!m_window || m_sizedAspect == m_videoAspect) {
        return;
    }
    m_sizedAspect = m_videoAspect;
    QRect available;
    if (QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
        available = screen->availableGeometry();
    }
    m_window->setMinimumSize(PictureInPictureGeometry::minimumSize(m_videoAspect));
    m_window->setGeometry(PictureInPictureGeometry::initialGeometry(m_videoAspect, available));
    m_shapedSize = m_window->size();
    claimAspect();
}

int PictureInPictureWindow::edgesAt(QPointF point) const
{
    if (!m_window) {
        return 0;
    }
    return int(PictureInPictureGeometry::edgesAt(point, m_window->size()).toInt());
}

void PictureInPictureWindow::beginGesture(QPointF point)
{
    if (!m_window || !m_active) {
        return;
    }
    // Only armed: a click or a tap that never moves must not hand the window manager a move that
    // would go on with no button held.
    m_pendingGesture = PendingGesture{point, m_lastPressPointer};
}

// The press armed a gesture and the pointer has now moved past the drag threshold with the button
// held: the window manager takes it where it can, the window follows the pointer itself otherwise.
void PictureInPictureWindow::startPendingGesture()
{
    const PendingGesture pending = *m_pendingGesture;
    m_pendingGesture.reset();
    const Qt::Edges edges = PictureInPictureGeometry::edgesAt(pending.point, m_window->size());
    // An X11 window manager would move the window only by the pointer's motion from now on, short of
    // the drag threshold it has already come: on X11 the window follows the pointer from the press
    // itself. Wayland lets only the compositor move a window.
    const bool movesItself = !edges && pending.pressPointer && x11Connection(*m_window);
    const bool byWindowManager =
        !movesItself && (edges ? m_window->startSystemResize(edges) : m_window->startSystemMove());
    if (byWindowManager) {
        return;
    }
    m_gesture = Gesture{edges, m_window->geometry(), pending.pressPointer};
}

bool PictureInPictureWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.get()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Where on the screen the press was, for a gesture the scene may start from it.
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_lastPressPointer = mouse->globalPosition().toPoint();
        m_gesture.reset();
        m_pendingGesture.reset();
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_pendingGesture.reset();
            return false;
        }
        if (m_pendingGesture) {
            const QPoint from = m_pendingGesture->pressPointer.value_or(mouse->globalPosition().toPoint());
            if ((mouse->globalPosition().toPoint() - from).manhattanLength() <
                QGuiApplication::styleHints()->startDragDistance()) {
                return false;
            }
            startPendingGesture();
        }
        if (!m_gesture || !m_gesture->startPointer) {
            return false;
        }
        // Screen positions: the window moves under the pointer, its own coordinates with it.
        const QPoint delta = mouse->globalPosition().toPoint() - *m_gesture->startPointer;
        if (!m_gesture->edges) {
            m_window->setPosition(m_gesture->startGeometry.topLeft() + delta);
        } else {
            QRect available;
            if (QScreen* screen = m_window->screen()) {
                available = screen->availableGeometry();
            }
            m_window->setGeometry(PictureInPictureGeometry::resized(m_gesture->startGeometry, delta,
                                                                    m_gesture->edges, m_videoAspect,
                                                                    m_window->minimumSize(), available));
            m_shapedSize = m_window->size();
            claimAspect();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_gesture.reset();
        m_pendingGesture.reset();
        return false;
    case QEvent::Resize:
        // Checked once the resize settled: the width and the height of one resize come one by one.
        if (!m_shapeCheckDue) {
            m_shapeCheckDue = true;
            QTimer::singleShot(0, this, [this, alive = std::weak_ptr<bool>(m_alive)] {
                if (alive.lock()) {
                    m_shapeCheckDue = false;
                    keepShape();
                }
            });
        }
        return false;
    case QEvent::Expose:
        // Qt writes the size hints anew as the window is shown: the aspect goes back in.
        claimAspect();
        if (m_window) {
            keepAboveTheProgramsWindows(*m_window);
        }
        return false;
    default:
        return false;
    }
}

void PictureInPictureWindow::keepShape()
{
    if (!m_window || !m_active || m_gesture) {
        return;
    }
    QSize largest;
    if (QScreen* screen = m_window->screen()) {
        largest = screen->availableGeometry().size();
    }
    const QSize size = m_window->size();
    const QSize shaped = PictureInPictureGeometry::keptInShape(size, m_shapedSize, m_videoAspect,
                                                               m_window->minimumSize(), largest);
    m_shapedSize = shaped;
    if (shaped != size) {
        m_window->resize(shaped);
        claimAspect();
    }
}

void PictureInPictureWindow::claimAspect()
{
    if (m_window) {
        setAspectHint(*m_window, m_videoAspect);
    }
}

void PictureInPictureWindow::quitApplication()
{
    // Like Quit elsewhere: the event loop ends with the windows still open, so that what is open now
    // is what the session keeps.
    QCoreApplication::exit(0);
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
        fitToVideo();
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
    m_gesture.reset();
    m_pendingGesture.reset();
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
