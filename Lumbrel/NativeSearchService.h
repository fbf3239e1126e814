#pragma once

#include "Lumbrel/Records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace Lumbrel {

class DatabaseManager;
class NativeLibraryService;

// Full-text search over the subtitle passages and YouTube descriptions.
class NativeSearchService {
public:
    static NativeSearchService& shared();
    NativeSearchService(DatabaseManager& db, NativeLibraryService& library);

    // One result per matching video, best first. A failing full-text statement gives an empty list and a
    // printed line; only a failure of the video lookup reaches the caller.
    QCoro::Task<QList<SearchResult>> search(QString query);

    // The match expression for what the user typed: every plain word becomes a quoted string with a
    // prefix star, so that punctuation, "or"/"not" and the engine's own syntax search as plain text.
    static QString buildFTSQuery(const QString& text);

private:
    DatabaseManager& m_db;
    NativeLibraryService& m_library;
};

} // namespace Lumbrel
