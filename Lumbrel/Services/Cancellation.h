// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <exception>
#include <stop_token>

namespace Lumbrel
{

// The error of a job that was cancelled.
class CancellationError : public std::exception
{
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

inline void checkCancellation(const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace Lumbrel
