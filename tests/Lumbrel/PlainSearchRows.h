// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The rows of FTS5's own statement, which the tests run beside the search, read into the search's typed
// rows so that the two compare field by field. A column the statement leaves out keeps the default.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Search/FullTextSearch.h"

namespace Lumbrel
{

inline SearchRows plainSearchRows(const SqlRows& rows)
{
    SearchRows out;
    out.reserve(rows.size());
    for (const SqlRow& row : rows) {
        out.append(SearchRow{row.value("video_id").toString(), row.value("time").toLongLong(),
                             row.value("snippet").toString(), row.value("rank").toDouble()});
    }
    return out;
}

} // namespace Lumbrel
