// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <exception>

namespace Norvane
{

// Why a picture-in-picture window closed.
enum class PiPStopReason { userClosed, restoreRequested, failure, mediaEnded, unknown };

// The case name: "userClosed", ...
QString toString(PiPStopReason reason);

// What happened to a controller's picture-in-picture window. No equality: the error of a failed
// start can be any error value.
class PiPEvent
{
public:
    enum class Kind { willStart, didStart, willStop, didStop, failedToStart };

    static PiPEvent willStart() { return PiPEvent(Kind::willStart); }
    static PiPEvent didStart() { return PiPEvent(Kind::didStart); }
    static PiPEvent willStop(PiPStopReason reason) { return PiPEvent(Kind::willStop, reason); }
    static PiPEvent didStop(PiPStopReason reason) { return PiPEvent(Kind::didStop, reason); }
    static PiPEvent failedToStart(std::exception_ptr error)
    {
        PiPEvent event(Kind::failedToStart);
        event.m_error = std::move(error);
        return event;
    }

    Kind kind() const { return m_kind; }
    // The reason of willStop and didStop; userClosed for the others.
    PiPStopReason reason() const { return m_reason; }
    // The error of failedToStart; null for the others.
    const std::exception_ptr& error() const { return m_error; }

private:
    explicit PiPEvent(Kind kind, PiPStopReason reason = PiPStopReason::userClosed)
        : m_kind(kind), m_reason(reason)
    {
    }

    Kind m_kind;
    PiPStopReason m_reason;
    std::exception_ptr m_error;
};

} // namespace Norvane
