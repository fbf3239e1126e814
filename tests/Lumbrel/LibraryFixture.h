// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/VideoRows.h"
#include "Platform/SearchableIndex.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A library of its own in a temporary folder: database, searchable index, services.
class LibraryFixture : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString thumbnails = dir.filePath("thumbnails");
    // Several search connections, so that searches can read in rowid ranges.
    Lumbrel::DatabaseManager db{dir.filePath("library.db"), 4};
    Platform::SearchableIndex index{dir.path()};
    Lumbrel::CoreSpotlightIndexer spotlight{index};
    Lumbrel::NativeLibraryService library{db, spotlight, thumbnails};
    // Even these few rows are read in rowid ranges on several connections, as a large library is, and
    // the ranges start at once instead of after the single statement has run for a while.
    Lumbrel::NativeSearchService search{db, library, 1};

    void exec(const QString& sql, const Lumbrel::SqlParams& params = {})
    {
        db.execute(sql, params).waitForFinished();
    }

    void addVideo(const QString& id, const QString& title, const QString& filepath = QString())
    {
        VideoRows::insertVideo(db, {.id = id,
                                    .title = title,
                                    .filepath = filepath.isEmpty() ? "/videos/" + id + ".mp4" : filepath,
                                    .category = "Cat",
                                    .thumbnailPath = "",
                                    .dateAdded = VideoRows::now()});
    }
};
