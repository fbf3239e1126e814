// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace Platform
{

// A block with no arguments handed through a message (the dismissal's completion).
struct CompletionHandler {
    std::function<void()> call;
};

// Whether `object` answers the message named `selector` ("setPlaying:", "pipShouldClose:"): an
// invokable method of that name (without the colons) taking one argument per colon. The answer
// for each class and selector is worked out once.
bool respondsToSelector(const QObject* object, const char* selector);

// An object whose view (an item, not owned) another view controller may present.
class ViewController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    using QObject::QObject;

    QString title() const { return m_title; }
    Q_INVOKABLE void setTitle(const QString& title);
    QQuickItem* view() const;
    void setView(QQuickItem* view);
    // The view controller that presents this one, while it does.
    ViewController* presentingViewController() const { return m_presenting.data(); }
    void setPresentingViewController(ViewController* presenting) { m_presenting = presenting; }

    // Ends the presentation of `presented` by this view controller.
    Q_INVOKABLE virtual void dismissViewController(Platform::ViewController* presented);

signals:
    void titleChanged();

private:
    QString m_title;
    QPointer<QQuickItem> m_view;
    QPointer<ViewController> m_presenting;
};

// The small picture-in-picture window of our own, answering the messages of the other platform's
// private picture-in-picture view controller: it presents a content view controller by moving the
// content's view item itself into a frameless window that stays above the others (nothing is
// copied), and shows play/pause and close over it. The window's requests go to its delegate by
// the delegate's messages "pipShouldClose:", "pipWillClose:", "pipDidClose:", "pipActionPlay:",
// "pipActionPause:" and "pipActionStop:", each sent only when the delegate answers it. It never
// puts the view back: whoever presented it takes it back before the window hides or goes.
// GUI thread.
class PictureInPictureViewController : public ViewController
{
    Q_OBJECT
    Q_PROPERTY(QObject* delegate READ delegate WRITE setDelegate)
    Q_PROPERTY(QWindow* replacementWindow READ replacementWindow WRITE setReplacementWindow)
    Q_PROPERTY(QRectF replacementRect READ replacementRect WRITE setReplacementRect)
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(QSizeF aspectRatio READ aspectRatio WRITE setAspectRatio)

public:
    // None where no window can be kept above the others (an offscreen display, unless a test says so
    // through PictureInPictureWindow's override).
    static std::unique_ptr<PictureInPictureViewController> make();

    PictureInPictureViewController();
    ~PictureInPictureViewController() override;

    QObject* delegate() const { return m_delegate.data(); }
    Q_INVOKABLE void setDelegate(QObject* delegate) { m_delegate = delegate; }
    QWindow* replacementWindow() const { return m_replacementWindow.data(); }
    Q_INVOKABLE void setReplacementWindow(QWindow* window) { m_replacementWindow = window; }
    QRectF replacementRect() const { return m_replacementRect; }
    Q_INVOKABLE void setReplacementRect(const QRectF& rect) { m_replacementRect = rect; }
    bool isPlaying() const { return m_playing; }
    Q_INVOKABLE void setPlaying(bool playing);
    QSizeF aspectRatio() const { return m_aspectRatio; }
    Q_INVOKABLE void setAspectRatio(const QSizeF& ratio) { m_aspectRatio = ratio; }

    // Shows `content`'s view in the window (a Platform::ViewController with a view).
    Q_INVOKABLE void presentViewControllerAsPictureInPicture(QObject* content);
    // Hides the window; `handler` runs after this call has returned.
    Q_INVOKABLE void dismissPictureInPictureWithCompletionHandler(Platform::CompletionHandler handler);
    void dismissViewController(Platform::ViewController* presented) override;

    // The window while it exists (for tests and the window manager's view of it).
    QQuickWindow* window() const { return m_window.get(); }
    bool isPresenting() const { return m_content != nullptr; }

    // The window's own controls: play or pause, and close (asked of the delegate first).
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void close();

signals:
    void playingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createWindow();
    void fitContent();
    void hideWindow();
    bool tellDelegate(const char* selector);

    QPointer<QObject> m_delegate;
    QPointer<QWindow> m_replacementWindow;
    QRectF m_replacementRect;
    bool m_playing = false;
    QSizeF m_aspectRatio{16, 9};
    QPointer<ViewController> m_content;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The window's size for a content of aspect `ratio` on a screen area `available`: the longer side
// 480 (within half of the area each way), the ratio kept; 16 by 9 for a ratio without area.
QSize pictureInPictureViewSize(const QSizeF& ratio, const QSize& available);

} // namespace Platform

Q_DECLARE_METATYPE(Platform::CompletionHandler)
