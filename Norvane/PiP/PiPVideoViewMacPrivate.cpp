// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The private picture-in-picture backend: the drawable view that carries a player's own output moves
// into a small window above the others and back into its inline view. The other platform drives its
// system window through a private framework; here the view controller is our own window
// (Platform::PictureInPictureViewController), reached by the same guarded messages.
#include "Norvane/PiP/PiPVideoViewMacPrivate.h"

#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/PiP/PiPPlaybackDelegateProxy.h"
#include "Norvane/PiP/PiPVideoView.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include <vlc/vlc.h>

#include <cmath>

namespace Norvane
{

namespace
{

// Runs `body` in a later turn of the GUI thread.
void later(std::function<void()> body)
{
    // Without an application object the body is dropped, not run in place. Queuing it even when
    // already on the GUI thread lets the caller's own stack unwind first.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(body), Qt::QueuedConnection);
    }
}

// Writes `key` when the view controller answers its setter; whether it did.
bool writeGuarded(QObject* viewController, const char* setter, const char* key, const QVariant& value)
{
    // The selector is what gets asked about, while the value travels through the property of the
    // matching name. A view controller that lacks the selector is left untouched.
    if (!Platform::respondsToSelector(viewController, setter)) {
        return false;
    }
    viewController->setProperty(key, value);
    return true;
}

QRectF boundsInWindow(MacNativePiPHostView* host)
{
    // Scene coordinates are those of the host's window, so this rectangle only makes sense next to
    // that same window as the replacement target.
    return host->mapRectToScene(QRectF(QPointF(0, 0), host->size()));
}

} // namespace

// Strict parsing rejects malformed text instead of repairing it, and text without a scheme, such
// as a bare file path, is refused too. What remains is written percent-encoded, with host, path
// and query kept.
QString privatePiPTitle(const std::optional<QString>& mrl)
{
    const QString fallback = QStringLiteral("Norvane");
    if (!mrl || mrl->isEmpty()) {
        return fallback;
    }
    QUrl url(*mrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        // Not readable as an address: nothing in it is shown, credentials included.
        return fallback;
    }
    url.setUserInfo(QString());
    const QString title = url.toString(QUrl::FullyEncoded);
    return title.isEmpty() ? fallback : title;
}

// A host of 640.2 by 360 gives 641 by 360. A host of 15 by 200 gives 16 by 9, since one short side
// rejects both, and so does a NaN or infinite side. The result therefore never has a zero side,
// which an aspect ratio could not use.
QSizeF privatePiPContentSize(const QSizeF& hostBounds)
{
    const double w = hostBounds.width();
    const double h = hostBounds.height();
    if (std::isfinite(w) && w >= 16 && std::isfinite(h) && h >= 16) {
        return QSizeF(std::ceil(w), std::ceil(h));
    }
    return QSizeF(16, 9);
}

// MARK: Delegate

bool MacPrivatePiPDelegate::pipShouldClose(QObject*)
{
    // The weak pointer covers a delegate deleted before the closure runs; the answer is then true,
    // so a delegate that is gone cannot hold the window open.
    QPointer<MacPrivatePiPDelegate> self(this);
    return runOnMain([self] { return self ? self->shouldClose() : true; }, true);
}

// The closure is named by member pointer and looked up only when the turn runs, so the one set at
// that moment is called and an empty one is skipped. The qualified Norvane::later is needed
// because this member's name hides the free function.
void MacPrivatePiPDelegate::later(std::function<void()> MacPrivatePiPDelegate::*closure)
{
    QPointer<MacPrivatePiPDelegate> self(this);
    Norvane::later([self, closure] {
        if (self && self->*closure) {
            (self->*closure)();
        }
    });
}

void MacPrivatePiPDelegate::pipWillClose(QObject*)
{
    later(&MacPrivatePiPDelegate::willClose);
}
void MacPrivatePiPDelegate::pipDidClose(QObject*)
{
    later(&MacPrivatePiPDelegate::didClose);
}
void MacPrivatePiPDelegate::pipActionPlay(QObject*)
{
    later(&MacPrivatePiPDelegate::play);
}
void MacPrivatePiPDelegate::pipActionPause(QObject*)
{
    later(&MacPrivatePiPDelegate::pause);
}
void MacPrivatePiPDelegate::pipActionStop(QObject*)
{
    later(&MacPrivatePiPDelegate::stop);
}

// MARK: Presenter

void MacPrivatePiPPresenter::DeleteLater::operator()(QObject* object) const
{
    // A view controller may be in the middle of one of its own calls.
    object->deleteLater();
}

PiPViewControllerFactory MacPrivatePiPPresenter::defaultViewControllerFactory()
{
    return []() -> std::unique_ptr<QObject> { return Platform::PictureInPictureViewController::make(); };
}

// An empty factory is replaced here, so the public member is null only if it is cleared
// afterwards.
MacPrivatePiPPresenter::MacPrivatePiPPresenter(PiPViewControllerFactory factory)
    : pictureInPictureViewControllerFactory(factory ? std::move(factory) : defaultViewControllerFactory())
{
}

// Refuses while a close is under way. When a window is already up, only its playing state is
// refreshed and the arguments are ignored, so the drawable is never moved twice.
bool MacPrivatePiPPresenter::present(MacNativePiPHostView* host, MacNativePiPDrawableView* drawable,
                                     Player* p)
{
    if (m_isClosing) {
        return false;
    }
    std::shared_ptr<MacNativePiPBackend> owner = backend.lock();
    if (m_viewController) {
        setPlaying(owner && owner->isMediaPlaying());
        return true;
    }
    std::unique_ptr<QObject> made = pictureInPictureViewControllerFactory();
    if (!made) {
        return false;
    }
    // Stored only once a view controller exists, so a factory that makes none leaves the presenter
    // as it was.
    hostView = host;
    drawableView = drawable;
    player = p;
    m_viewController.reset(made.release());

    std::weak_ptr<MacNativePiPBackend> weakBackend = backend;
    // The backend owns this presenter, so the closure holds it weakly; a strong pointer would keep
    // both alive in a circle. finishClosing() takes this callback out and calls it with false.
    m_onActiveChanged = [weakBackend](bool active) {
        if (std::shared_ptr<MacNativePiPBackend> b = weakBackend.lock()) {
            b->setIsActive(active);
        }
    };

    // The presenter owns the delegate and the delegate owns these closures, so they too reach back
    // weakly. Once the presenter is gone, shouldClose answers true and the others do nothing.
    std::weak_ptr<MacPrivatePiPPresenter> weakSelf = weak_from_this();
    m_delegate.reset(new MacPrivatePiPDelegate);
    m_delegate->shouldClose = [weakSelf] {
        std::shared_ptr<MacPrivatePiPPresenter> self = weakSelf.lock();
        if (!self) {
            return true;
        }
        if (self->m_viewController) {
            self->m_isClosing = true;
            return self->updateReplacementTarget();
        }
        return true;
    };
    m_delegate->willClose = [weakSelf] {
        if (std::shared_ptr<MacPrivatePiPPresenter> self = weakSelf.lock()) {
            // The inline view may have moved since the window opened, so the target is written
            // again before the drawable goes back. The rest of the teardown waits for didClose.
            if (self->m_viewController) {
                self->m_isClosing = true;
                self->updateReplacementTarget();
            }
            self->restoreDrawableToHost();
        }
    };
    m_delegate->didClose = [weakSelf] {
        if (std::shared_ptr<MacPrivatePiPPresenter> self = weakSelf.lock()) {
            self->finishClosing();
        }
    };
    m_delegate->play = [weakBackend] {
        if (std::shared_ptr<MacNativePiPBackend> b = weakBackend.lock()) {
            b->playbackAction(true);
        }
    };
    // Stop only pauses: the window never ends the player's media.
    m_delegate->pause = m_delegate->stop = [weakBackend] {
        if (std::shared_ptr<MacNativePiPBackend> b = weakBackend.lock()) {
            b->playbackAction(false);
        }
    };

    m_contentViewController.reset(new Platform::ViewController);
    // The drawable leaves its inline parent and drops its old offset before it becomes the
    // window's content. Its size comes from the host, which stays in place.
    drawable->setParentItem(nullptr);
    drawable->setPosition(QPointF(0, 0));
    drawable->setSize(privatePiPContentSize(host->size()));
    m_contentViewController->setView(drawable);

    const bool playing = owner && owner->isMediaPlaying();
    // Any setter not answered undoes the move: finishClosing() returns the drawable to the host,
    // and since m_didPresentDrawable is still false the player's video track is left alone.
    if (!configure(m_viewController.get(), p, host, playing)) {
        finishClosing();
        return false;
    }
    QMetaObject::invokeMethod(m_viewController.get(), "presentViewControllerAsPictureInPicture",
                              Qt::DirectConnection, Q_ARG(QObject*, m_contentViewController.get()));
    // Tells finishClosing() that the output really went to the window, so the video track has to
    // be selected again afterwards.
    m_didPresentDrawable = true;
    if (owner) {
        owner->setIsActive(true);
    }
    return true;
}

bool MacPrivatePiPPresenter::configure(QObject* viewController, Player* p, MacNativePiPHostView* host,
                                       bool isPlaying)
{
    std::optional<QString> mrl;
    if (p && p->currentMedia()) {
        mrl = p->currentMedia()->mrl();
    }
    viewController->setProperty("title", privatePiPTitle(mrl));
    QWindow* window = host ? static_cast<QWindow*>(host->window()) : nullptr;
    const QSizeF content = privatePiPContentSize(host ? host->size() : QSizeF());
    // The &= operator does not short-circuit, so all five values are offered even after one is
    // refused, and a single refusal makes the result false. The title above is written unasked and
    // does not count.
    bool answered = writeGuarded(viewController, "setDelegate:", "delegate",
                                 QVariant::fromValue<QObject*>(m_delegate.get()));
    answered &= writeGuarded(viewController, "setReplacementWindow:", "replacementWindow",
                             QVariant::fromValue<QWindow*>(window));
    answered &= writeGuarded(viewController, "setPlaying:", "playing", QVariant(isPlaying));
    answered &= writeGuarded(viewController, "setReplacementRect:", "replacementRect",
                             QVariant(host ? boundsInWindow(host) : QRectF()));
    answered &= writeGuarded(viewController, "setAspectRatio:", "aspectRatio", QVariant(content));
    return answered;
}

void MacPrivatePiPPresenter::setPlaying(bool playing)
{
    if (m_viewController) {
        writeGuarded(m_viewController.get(), "setPlaying:", "playing", QVariant(playing));
    }
}

// True also when there is no view controller or host, as there is then nothing to write. Both
// writes are tried even if the first is refused.
bool MacPrivatePiPPresenter::updateReplacementTarget()
{
    if (!m_viewController || !hostView) {
        return true;
    }
    QWindow* window = hostView->window();
    const bool wroteWindow =
        writeGuarded(m_viewController.get(), "setReplacementWindow:", "replacementWindow",
                     QVariant::fromValue<QWindow*>(window));
    const bool wroteRect = writeGuarded(m_viewController.get(), "setReplacementRect:", "replacementRect",
                                        QVariant(boundsInWindow(hostView.data())));
    return wroteWindow && wroteRect;
}

void MacPrivatePiPPresenter::restoreDrawableToHost()
{
    if (!hostView || !drawableView) {
        return;
    }
    // The content controller lets go of the drawable before the host takes it, so the two do not
    // both claim it. This can run twice in one close, from willClose or dismiss() and again from
    // finishClosing(); the second time the content controller no longer holds the drawable.
    if (m_contentViewController && m_contentViewController->view() == drawableView.data()) {
        m_contentViewController->setView(nullptr);
    }
    hostView->restoreDrawableView(drawableView.data());
}

// Closes from our side, trying three ways in turn: the dismissal with a completion handler, the
// plain dismissal of the content controller, and finally finishing at once. With no view
// controller, finishClosing() only clears a leftover closing flag.
void MacPrivatePiPPresenter::dismiss()
{
    if (!m_viewController) {
        finishClosing();
        return;
    }
    if (m_isClosing) {
        return;
    }
    // Set before any message goes out, so a second dismiss() or a present() made meanwhile returns
    // early.
    m_isClosing = true;
    updateReplacementTarget();
    restoreDrawableToHost();
    if (requestDismissal(m_viewController.get())) {
        return;
    }
    // No completion handler exists on this path, so finishClosing() is reached through the
    // delegate's didClose closure.
    if (m_contentViewController &&
        m_contentViewController->presentingViewController() == m_viewController.get() &&
        Platform::respondsToSelector(m_viewController.get(), "dismissViewController:")) {
        QMetaObject::invokeMethod(m_viewController.get(), "dismissViewController", Qt::DirectConnection,
                                  Q_ARG(Platform::ViewController*, m_contentViewController.get()));
    } else {
        finishClosing();
    }
}

bool MacPrivatePiPPresenter::requestDismissal(QObject* viewController)
{
    if (!Platform::respondsToSelector(viewController, "dismissPictureInPictureWithCompletionHandler:")) {
        return false;
    }
    std::weak_ptr<MacPrivatePiPPresenter> weakSelf = weak_from_this();
    // The completion only queues the finish, so the view controller is not torn down inside its
    // own call, and a presenter that is gone by then is ignored.
    Platform::CompletionHandler completion{[weakSelf] {
        later([weakSelf] {
            if (std::shared_ptr<MacPrivatePiPPresenter> self = weakSelf.lock()) {
                self->finishClosing();
            }
        });
    }};
    // Kept until finishClosing() and stored before the call, since the view controller may run the
    // handler straight away.
    m_dismissalCompletion = completion;
    QMetaObject::invokeMethod(viewController, "dismissPictureInPictureWithCompletionHandler",
                              Qt::DirectConnection, Q_ARG(Platform::CompletionHandler, completion));
    return true;
}

// Both the completion handler and didClose can lead here for one close. The first call clears the
// view controller and the closing flag, so the second returns at this check.
void MacPrivatePiPPresenter::finishClosing()
{
    if (!m_viewController && !m_isClosing) {
        return;
    }
    // Copied before the fields are cleared, and left null when the drawable never reached the
    // window, which skips the recovery below.
    QPointer<Player> remembered = m_didPresentDrawable ? player : QPointer<Player>();
    // Must come before the resets, because it reads both views and the content controller. The
    // resets use deleteLater, so a delegate whose closure is running now outlives this call.
    restoreDrawableToHost();
    m_viewController.reset();
    m_contentViewController.reset();
    m_delegate.reset();
    m_dismissalCompletion.reset();
    m_isClosing = false;
    m_didPresentDrawable = false;
    hostView.clear();
    drawableView.clear();
    player.clear();
    // Exchanged out first so it runs once, and called after the state is cleared, so whatever it
    // triggers finds a presenter ready for a new window.
    if (std::function<void(bool)> activeChanged = std::exchange(m_onActiveChanged, {})) {
        activeChanged(false);
    }

    // The output moved back: selecting the video track again has libvlc rebuild it where the
    // drawable now is. Media without video (audio only) has nothing to rebuild.
    Player* p = remembered.data();
    if (!p || !p->currentMedia()) {
        return;
    }
    libvlc_media_player_t* pointer = p->nativePlayer();
    const std::optional<QString> trackID = recoveryOperations.selectedTrackID(pointer);
    if (!trackID) {
        return;
    }
    // The track is unselected now and recovered in a later turn. The closure carries its own
    // copies of the operations and weak handles to player and media, so it needs neither the
    // presenter nor a live player.
    recoveryOperations.unselectVideoTrack(pointer);
    std::weak_ptr<Media> media = p->currentMedia();
    const MacVideoOutputRecoveryNativeOperations ops = recoveryOperations;
    later([remembered, id = *trackID, media, pointer, ops] {
        // A QCoro task starts at once and keeps running after its Task object is dropped, so the
        // result need not be kept.
        QCoro::Task<void> recovery = MacVideoOutputRecovery::recover(remembered, id, media, pointer, ops);
        Q_UNUSED(recovery);
    });
}

// MARK: Backend

std::shared_ptr<MacNativePiPBackend> MacNativePiPBackend::create(PiPViewControllerFactory factory)
{
    // The constructor is private, which rules out make_shared. The link back to the backend can
    // only be set once a shared pointer owns it, and it is weak because the backend owns the
    // presenter.
    std::shared_ptr<MacNativePiPBackend> backend(new MacNativePiPBackend);
    backend->m_presenter = std::make_shared<MacPrivatePiPPresenter>(std::move(factory));
    backend->m_presenter->backend = backend;
    return backend;
}

void MacNativePiPBackend::setIsPossible(bool value)
{
    if (m_isPossible == value) {
        return;
    }
    m_isPossible = value;
    // The owner is told without a value, whereas setIsActive() passes on the value it was given,
    // so two quick changes there arrive as two calls in order.
    QPointer<PiPController> owner = m_owner;
    if (owner) {
        later([owner] {
            if (owner) {
                owner->syncBackendPossible();
            }
        });
    }
}

void MacNativePiPBackend::setIsActive(bool value)
{
    if (m_isActive == value) {
        return;
    }
    m_isActive = value;
    QPointer<PiPController> owner = m_owner;
    if (owner) {
        later([owner, value] {
            if (owner) {
                owner->setBackendActive(value);
            }
        });
    }
}

// Looks only at whether a factory is set and does not call it, so a factory that makes nothing is
// discovered in start().
void MacNativePiPBackend::updatePossible()
{
    if (!PiPController::isMacNativePiPBackendEnabled()) {
        setIsPossible(false);
        return;
    }
    Player* p = m_mediaController->player();
    const bool possible = p && p->instance() && p->instance()->usesNativeMacVideoOutput() &&
                          m_presenter->pictureInPictureViewControllerFactory() != nullptr;
    setIsPossible(possible);
}

void MacNativePiPBackend::start()
{
    Player* p = m_mediaController->player();
    if (!p || !p->currentMedia()) {
        return;
    }
    updatePossible();
    if (!m_isPossible) {
        return;
    }
    MacNativePiPHostView* host = hostView.data();
    MacNativePiPDrawableView* drawable = drawableView.data();
    if (!host || !drawable) {
        return;
    }
    p = m_mediaController->player();
    if (!p) {
        return;
    }
    // A refusal withdraws the possibility until updatePossible() works it out afresh, which each
    // start() with a media does first.
    if (!m_presenter->present(host, drawable, p)) {
        setIsPossible(false);
    }
}

void MacNativePiPBackend::forget(MacNativePiPHostView* host, MacNativePiPDrawableView* drawable)
{
    // Both views must match, so a late call for an old pair cannot clear a newer one. The
    // presenter is checked separately, as it may still show another pair; once its views are
    // cleared, closing no longer moves a drawable.
    if (hostView.data() != host || drawableView.data() != drawable) {
        return;
    }
    hostView.clear();
    drawableView.clear();
    if (m_presenter->hostView.data() == host && m_presenter->drawableView.data() == drawable) {
        m_presenter->hostView.clear();
        m_presenter->drawableView.clear();
    }
}

void MacNativePiPBackend::playbackAction(bool playing)
{
    // The owner decides when there is one, and is called directly. Otherwise the media controller
    // acts in a later turn, if it still exists.
    if (PiPController* owner = m_owner.data()) {
        owner->handlePlaybackRequest(playing);
        return;
    }
    std::weak_ptr<MacNativePiPMediaController> controller = m_mediaController;
    later([controller, playing] {
        if (std::shared_ptr<MacNativePiPMediaController> c = controller.lock()) {
            playing ? c->play() : c->pause();
        }
    });
}

} // namespace Norvane
