// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/WindowActivation.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace Platform
{

namespace
{

constexpr qsizetype kLongestToken = 200;
constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";

} // namespace

bool isActivationToken(const QString& token)
{
    if (token.isEmpty() || token.size() > kLongestToken) {
        return false;
    }
    return std::all_of(token.begin(), token.end(),
                       [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

WindowActivation activateWindow(QWindow* window, const QString& activationToken)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        window->requestActivate();
        return WindowActivation::requested;
    }
    if (isActivationToken(activationToken)) {
        // Qt's Wayland client activates with the token in this variable, and takes it out once it
        // has used it; it stays where the compositor has no xdg-activation.
        qputenv(kTokenVariable, activationToken.toLatin1());
        window->requestActivate();
        if (qEnvironmentVariable(kTokenVariable) != activationToken) {
            return WindowActivation::withToken;
        }
        qunsetenv(kTokenVariable);
    } else {
        // Without a token Qt asks the compositor for one through a focused window of this program,
        // where there is one.
        window->requestActivate();
    }
    window->alert(0);
    return WindowActivation::demandedAttention;
}

} // namespace Platform
