// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/PiPEvent.h"

namespace Norvane
{

// Maps each stop reason to its case name as a QString.
QString toString(PiPStopReason reason)
{
    switch (reason) {
    case PiPStopReason::userClosed:
        return QStringLiteral("userClosed");
    case PiPStopReason::restoreRequested:
        return QStringLiteral("restoreRequested");
    case PiPStopReason::failure:
        return QStringLiteral("failure");
    case PiPStopReason::mediaEnded:
        return QStringLiteral("mediaEnded");
    case PiPStopReason::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; without
    // it the function would end with no return value.
    return QStringLiteral("unknown");
}

} // namespace Norvane
