// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/PiP/MacNativePiPMediaController.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureViewController.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Norvane
{

class MacNativePiPBackend;
class MacNativePiPDrawableView;
class MacNativePiPHostView;

// The view controller that shows a drawable in its picture-in-picture window. It is reached only by
// messages it is first asked to answer (Platform::respondsToSelector) and by properties written by
// name, so a view controller without one of them makes picture in picture not possible.
using PiPViewControllerFactory = std::function<std::unique_ptr<QObject>()>;

// The picture-in-picture window's title: the media's address without any user name or password,
// or "Norvane" when there is none (or it cannot be read as an address).
QString privatePiPTitle(const std::optional<QString>& mrl);

// The size the drawable takes in the window, from the inline view's bounds: each side rounded up
// when both are finite and at least 16, else 16 by 9. Also the window's aspect ratio.
QSizeF privatePiPContentSize(const QSizeF& hostBounds);

// The delegate handed to the window's view controller: the window's messages become the closures,
// run on the GUI thread ("pipShouldClose:" answered at once, the others in a later turn).
class MacPrivatePiPDelegate : public QObject
{
    Q_OBJECT

public:
    std::function<bool()> shouldClose = [] { return true; };
    std::function<void()> willClose = [] {};
    std::function<void()> didClose = [] {};
    std::function<void()> play = [] {};
    std::function<void()> pause = [] {};
    std::function<void()> stop = [] {};

    Q_INVOKABLE bool pipShouldClose(QObject* sender);
    Q_INVOKABLE void pipWillClose(QObject* sender);
    Q_INVOKABLE void pipDidClose(QObject* sender);
    Q_INVOKABLE void pipActionPlay(QObject* sender);
    Q_INVOKABLE void pipActionPause(QObject* sender);
    Q_INVOKABLE void pipActionStop(QObject* sender);

private:
    void later(std::function<void()> MacPrivatePiPDelegate::*closure);
};

// Presents one picture-in-picture view controller with the drawable view itself as its content, and
// takes the drawable back into the inline host view when it closes; after closing it rebuilds the
// player's video output by selecting its video track again. GUI thread.
class MacPrivatePiPPresenter : public std::enable_shared_from_this<MacPrivatePiPPresenter>
{
public:
    // Without a factory: our own small window (Platform::PictureInPictureViewController), the system
    // here having no private framework (PiPFrameworkLoader answers none).
    explicit MacPrivatePiPPresenter(PiPViewControllerFactory factory = {});
    static PiPViewControllerFactory defaultViewControllerFactory();

    PiPViewControllerFactory pictureInPictureViewControllerFactory;
    QPointer<MacNativePiPHostView> hostView;
    QPointer<MacNativePiPDrawableView> drawableView;
    QPointer<Player> player;
    std::weak_ptr<MacNativePiPBackend> backend;
    // The libvlc calls of the recovery after closing (tests watch them).
    MacVideoOutputRecoveryNativeOperations recoveryOperations =
        MacVideoOutputRecoveryNativeOperations::live();

    QObject* pictureInPictureViewController() const { return m_viewController.get(); }
    Platform::ViewController* contentViewController() const { return m_contentViewController.get(); }
    MacPrivatePiPDelegate* delegate() const { return m_delegate.get(); }
    bool isClosing() const { return m_isClosing; }
    bool didPresentDrawable() const { return m_didPresentDrawable; }
    bool hasDismissalCompletion() const { return m_dismissalCompletion.has_value(); }

    bool present(MacNativePiPHostView* host, MacNativePiPDrawableView* drawable, Player* player);
    void setPlaying(bool playing);
    void dismiss();
    bool updateReplacementTarget();
    void restoreDrawableToHost();
    bool requestDismissal(QObject* viewController);
    bool configure(QObject* viewController, Player* player, MacNativePiPHostView* host, bool isPlaying);
    void finishClosing();

private:
    struct DeleteLater {
        void operator()(QObject* object) const;
    };
    std::unique_ptr<QObject, DeleteLater> m_viewController;
    std::unique_ptr<Platform::ViewController, DeleteLater> m_contentViewController;
    std::unique_ptr<MacPrivatePiPDelegate, DeleteLater> m_delegate;
    std::function<void(bool)> m_onActiveChanged;
    std::optional<Platform::CompletionHandler> m_dismissalCompletion;
    bool m_isClosing = false;
    bool m_didPresentDrawable = false;
};

// The picture-in-picture backend of a drawable view: possible only while
// PiPController::isMacNativePiPBackendEnabled() is on, the player draws through its own output and a
// view controller can be made; it moves the drawable into the window and back, and tells its owner
// of the changes in a later turn. Make it with create(): its closures hold it weakly. GUI thread.
class MacNativePiPBackend : public PiPNativeBackend, public std::enable_shared_from_this<MacNativePiPBackend>
{
public:
    static std::shared_ptr<MacNativePiPBackend> create(PiPViewControllerFactory factory = {});

    const std::shared_ptr<MacNativePiPMediaController>& mediaController() const { return m_mediaController; }
    MacPrivatePiPPresenter& presenter() const { return *m_presenter; }
    PiPController* owner() const { return m_owner.data(); }
    void setOwner(PiPController* owner) override { m_owner = owner; }
    QPointer<MacNativePiPHostView> hostView;
    QPointer<MacNativePiPDrawableView> drawableView;

    bool isPossible() const override { return m_isPossible; }
    bool isActive() const override { return m_isActive; }
    void setIsPossible(bool value);
    void setIsActive(bool value);

    void updatePossible();
    void start() override;
    // Forgets the two views, only when they are the ones it serves.
    void forget(MacNativePiPHostView* host, MacNativePiPDrawableView* drawable);

    void dismiss() override { m_presenter->dismiss(); }
    void setPlaying(bool playing) override { m_presenter->setPlaying(playing); }
    bool isMediaPlaying() const override { return m_mediaController->isMediaPlaying(); }
    // The window's play (true) or pause and stop (false).
    void playbackAction(bool playing);

private:
    MacNativePiPBackend() = default;

    std::shared_ptr<MacNativePiPMediaController> m_mediaController =
        std::make_shared<MacNativePiPMediaController>();
    QPointer<PiPController> m_owner;
    std::shared_ptr<MacPrivatePiPPresenter> m_presenter;
    bool m_isPossible = false;
    bool m_isActive = false;
};

} // namespace Norvane
