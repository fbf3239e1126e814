// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Waits on state, for the tests and the benchmarks.
#include <functional>

namespace TestSupport
{

// Spins the event loop until the condition holds; false when it still does not after the time-out,
// which is scaledTimeout(timeoutMs): a sanitized build waits as much longer as it runs slower.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// The same, and like QTest::qWaitFor it also carries out pending deleteLater() calls on the way
// (without its 10 ms sleep between turns, which lets a burst of libvlc events fall behind).
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// `timeoutMs` for a bound on work the sanitizers slow down: several times longer in a sanitized build (as
// the tests' own time-out is), unchanged in a plain one. The waits above apply it themselves.
int scaledTimeout(int timeoutMs);

} // namespace TestSupport
