// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QWindow;
QT_END_NAMESPACE

namespace Platform
{

// How a window was brought to the front.
enum class WindowActivation {
    // Asked for the plain way (X11: the window manager raises it or marks it itself).
    requested,
    // Wayland: activated with an activation token (xdg-activation), which the compositor honours.
    withToken,
    // Wayland without a usable token, or a compositor that takes none: the window demands attention,
    // since a Wayland client cannot raise itself.
    demandedAttention,
};

// Whether `token` may be an activation token: 1 to 200 printable ASCII characters without spaces
// (xdg-activation tokens are opaque, and this keeps a token on one line of a short request).
bool isActivationToken(const QString& token);

// Shows `window` in front: on Wayland with `activationToken` (a later start's, from its launcher)
// where there is one and the compositor takes it, else demanding attention; elsewhere the plain way.
WindowActivation activateWindow(QWindow* window, const QString& activationToken = {});

} // namespace Platform
