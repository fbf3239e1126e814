// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/PiPFrameworkLoader.h"

#include <QCoreApplication>
#include <QThread>

namespace Norvane
{

// Gives the Linux answers: two empty types complete the header's forward declarations, the class
// lookup and the factory return null, and availability is found by asking the factory.
class PrivatePiPViewController
{
};
class PrivatePiPViewControllerClass
{
};

void PrivatePiPViewControllerRelease::operator()(PrivatePiPViewController* controller) const
{
    delete controller;
}

const PrivatePiPViewControllerClass* privatePiPViewControllerClass()
{
    return nullptr;
}

PrivatePiPViewControllerPointer makePrivatePiPViewController()
{
    // Checked ahead of the null answers, so a call from the wrong thread aborts on Linux too.
    // Without an application there is no thread to compare with.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qFatal("makePrivatePiPViewController called off the GUI thread");
    }
    if (!privatePiPViewControllerClass()) {
        return nullptr;
    }
    return nullptr;
}

bool isPrivatePiPFrameworkAvailable()
{
    return makePrivatePiPViewController() != nullptr;
}

} // namespace Norvane
