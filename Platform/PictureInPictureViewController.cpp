// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/PictureInPictureViewController.h"

#include "Platform/PictureInPictureWindow.h"
#include "Platform/WindowControls.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace Platform
{

// Presents another view controller's view in a small frameless window by moving the item itself
// into that window, and passes the window's requests on to a delegate found by method name at run
// time. Presenting creates the window on first use, places it at the lower right of the primary
// screen and keeps the view filling it. Closing from the controls or by the window manager asks
// the delegate, announces the close, then hides the window in a later turn of the event loop. The
// window is hidden rather than destroyed between presentations, and queued work checks a shared
// life token before it touches the controller.
Q_LOGGING_CATEGORY(lcPictureInPictureViewController, "platform.picture-in-picture.view-controller")

bool respondsToSelector(const QObject* object, const char* selector)
{
    if (!object || !selector) {
        return false;
    }
    // The lock is held through the scan too, so callers on several threads share one map and each
    // answer is worked out once.
    static std::mutex mutex;
    static std::map<std::pair<const QMetaObject*, std::string>, bool> answers;
    const QMetaObject* meta = object->metaObject();
    const std::string name(selector);
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(meta, name);
    if (auto found = answers.find(key); found != answers.end()) {
        return found->second;
    }
    // "pipShouldClose:" gives the name "pipShouldClose" and one argument. Without a colon, find
    // returns npos, so the whole string is the name and no arguments are expected.
    const QByteArray methodName = QByteArray::fromStdString(name.substr(0, name.find(':')));
    const int arguments = int(std::count(name.begin(), name.end(), ':'));
    bool answer = false;
    // The index runs from 0, so inherited methods count as well. Only the number of parameters is
    // compared, not their types.
    for (int i = 0; i < meta->methodCount() && !answer; ++i) {
        const QMetaMethod method = meta->method(i);
        answer = method.access() == QMetaMethod::Public && method.name() == methodName &&
                 method.parameterCount() == arguments;
    }
    answers.emplace(key, answer);
    return answer;
}

// MARK: ViewController

void ViewController::setTitle(const QString& title)
{
    if (m_title != title) {
        m_title = title;
        emit titleChanged();
    }
}

QQuickItem* ViewController::view() const
{
    return m_view.data();
}

void ViewController::setView(QQuickItem* view)
{
    m_view = view;
}

void ViewController::dismissViewController(ViewController* presented)
{
    // Only the presenter may end a presentation; for null or a controller presented by another,
    // nothing changes.
    if (presented && presented->presentingViewController() == this) {
        presented->setPresentingViewController(nullptr);
    }
}

// MARK: PictureInPictureViewController

std::unique_ptr<PictureInPictureViewController> PictureInPictureViewController::make()
{
    if (!PictureInPictureWindow::isPictureInPictureSupported()) {
        return nullptr;
    }
    return std::make_unique<PictureInPictureViewController>();
}

PictureInPictureViewController::PictureInPictureViewController() = default;

PictureInPictureViewController::~PictureInPictureViewController()
{
    // Goes first: queued calls hold only a weak pointer to this token and do nothing once it is
    // gone.
    m_alive.reset();
    // A view still here is its owner's: it leaves the window before the window goes.
    if (m_content && m_content->view() && m_window && m_content->view()->window() == m_window.get()) {
        m_content->view()->setParentItem(nullptr);
    }
    // The window goes before the engine that its controls were loaded with.
    m_window.reset();
    m_engine.reset();
}

void PictureInPictureViewController::setPlaying(bool playing)
{
    if (m_playing != playing) {
        m_playing = playing;
        emit playingChanged();
    }
}

void PictureInPictureViewController::createWindow()
{
    // Later presentations reuse the window, with its filter and connections set up just once.
    if (m_window) {
        return;
    }
    m_window = std::make_unique<QQuickWindow>();
    m_window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setColor(Qt::black);
    m_window->setMinimumSize(QSize(160, 90));
    m_window->installEventFilter(this);
    QObject::connect(m_window.get(), &QWindow::widthChanged, this, [this] { fitContent(); });
    QObject::connect(m_window.get(), &QWindow::heightChanged, this, [this] { fitContent(); });

    m_engine = loadWindowControls(*m_window, this, QStringLiteral("PictureInPictureViewControls.qml"),
                                  lcPictureInPictureViewController());
}

void PictureInPictureViewController::fitContent()
{
    QQuickItem* view = m_content ? m_content->view() : nullptr;
    // A view that its owner has already taken back must not be resized from here.
    if (!m_window || !view || view->parentItem() != m_window->contentItem()) {
        return;
    }
    view->setPosition(QPointF(0, 0));
    view->setSize(m_window->size());
}

void PictureInPictureViewController::presentViewControllerAsPictureInPicture(QObject* content)
{
    auto* controller = qobject_cast<ViewController*>(content);
    if (!controller || !controller->view()) {
        qCWarning(lcPictureInPictureViewController) << "Nothing to present:" << content;
        return;
    }
    createWindow();
    m_content = controller;
    controller->setPresentingViewController(this);
    // One title for every video, as the other small window has: a desktop's rule can keep it on top.
    m_window->setTitle(PictureInPictureWindow::windowTitle());
    QRect area(0, 0, 1280, 800);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // With an area of 1920x1080 at the origin and a 16:9 ratio the size is 480x270, and the top
    // left corner lands at 1415,785.
    const QSize size = pictureInPictureViewSize(m_aspectRatio, area.size());
    m_window->setGeometry(
        QRect(QPoint(area.right() - size.width() - 24, area.bottom() - size.height() - 24), size));
    QQuickItem* view = controller->view();
    // Changes only the visual parent; the view's ownership stays as it was.
    view->setParentItem(m_window->contentItem());
    view->setZ(0);
    // Has to follow the reparenting: the size changes from setGeometry above found the view
    // outside the window and skipped it.
    fitContent();
    m_window->show();
    m_window->raise();
}

void PictureInPictureViewController::hideWindow()
{
    // A view its owner did not take back leaves the window rather than stay in a hidden one.
    if (QQuickItem* view = m_content ? m_content->view() : nullptr;
        view && m_window && view->window() == m_window.get()) {
        view->setParentItem(nullptr);
    }
    if (m_window) {
        m_window->hide();
    }
    if (m_content) {
        m_content->setPresentingViewController(nullptr);
    }
    // From here on close() and togglePlayback() do nothing until the next presentation.
    m_content.clear();
}

void PictureInPictureViewController::dismissPictureInPictureWithCompletionHandler(CompletionHandler handler)
{
    hideWindow();
    // An empty std::function would throw when called, so it is never queued.
    if (!handler.call) {
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        this,
        [alive, call = std::move(handler.call)] {
            if (alive.lock()) {
                call();
            }
        },
        Qt::QueuedConnection);
}

void PictureInPictureViewController::dismissViewController(ViewController* presented)
{
    // Our own content is closed at once, without asking "pipShouldClose:"; anything else gets the
    // base class's treatment.
    if (!presented || presented != m_content) {
        ViewController::dismissViewController(presented);
        return;
    }
    tellDelegate("pipWillClose:");
    hideWindow();
    tellDelegate("pipDidClose:");
}

bool PictureInPictureViewController::tellDelegate(const char* selector)
{
    QObject* delegate = m_delegate.data();
    if (!respondsToSelector(delegate, selector)) {
        return false;
    }
    // The selector must contain a colon, as the length is measured up to it: "pipWillClose:" gives
    // 12 characters. The direct call means the delegate has finished before this returns.
    const QByteArray name(selector, int(std::strchr(selector, ':') - selector));
    return QMetaObject::invokeMethod(delegate, name.constData(), Qt::DirectConnection, Q_ARG(QObject*, this));
}

void PictureInPictureViewController::togglePlayback()
{
    if (!m_content) {
        return;
    }
    // The delegate's answer comes back as a new "playing" value.
    tellDelegate(m_playing ? "pipActionPause:" : "pipActionPlay:");
}

void PictureInPictureViewController::close()
{
    if (!m_content) {
        return;
    }
    QObject* delegate = m_delegate.data();
    if (respondsToSelector(delegate, "pipShouldClose:")) {
        // Stays true when the call fails, so only an explicit refusal keeps the window open.
        bool shouldClose = true;
        QMetaObject::invokeMethod(delegate, "pipShouldClose", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, shouldClose), Q_ARG(QObject*, this));
        if (!shouldClose) {
            return;
        }
    }
    tellDelegate("pipWillClose:");
    // The delegate takes its view back in its own later turn: the window hides only then, so the
    // picture never shows an empty window.
    std::weak_ptr<bool> alive = m_alive;
    // Posted after "pipWillClose:" has returned, so calls the delegate queued on this thread
    // meanwhile run before the window hides.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!alive.lock()) {
                return;
            }
            hideWindow();
            tellDelegate("pipDidClose:");
        },
        Qt::QueuedConnection);
}

bool PictureInPictureViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        // Closed by the window manager: the same close as the window's own button.
        event->ignore();
        close();
        return true;
    }
    return ViewController::eventFilter(watched, event);
}

QSize pictureInPictureViewSize(const QSizeF& ratio, const QSize& available)
{
    double w = ratio.width();
    double h = ratio.height();
    // Written as !(w > 0) so that NaN fails the test too.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
        w = 16;
        h = 9;
    }
    const double longest = 480;
    // 16:9 gives 480x270 and 9:16 gives 270x480.
    double width = w >= h ? longest : longest * w / h;
    double height = w >= h ? longest * h / w : longest;
    const double maxWidth = std::max(160, available.width() / 2);
    const double maxHeight = std::max(90, available.height() / 2);
    // The cap of 1.0 means the size is only ever reduced. In an area of 800x600 the limits are
    // 400x300, so 480x270 shrinks by 400/480 to 400x225.
    const double scale = std::min({1.0, maxWidth / width, maxHeight / height});
    width *= scale;
    height *= scale;
    // A ratio of 1000:1 gives a height of 0.48, which would round to 0; each side stays at least
    // 1.
    return QSize(std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))));
}

} // namespace Platform
