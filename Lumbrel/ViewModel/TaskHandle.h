// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <stop_token>

namespace Lumbrel
{

// The handle of a task started by the view model. Cancelling only raises the task's flag; the task
// checks it where it can stop.
class TaskHandle
{
public:
    void cancel() { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }
    std::stop_token token() const { return m_source.get_token(); }
    bool operator==(const TaskHandle& other) const { return m_source == other.m_source; }

private:
    std::stop_source m_source;
};

} // namespace Lumbrel
