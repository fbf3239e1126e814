// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the store of published items costs in memory when it is large: a 60 MB store (about 200,000
// items, under its 64 MiB cap) is read at the first request and rewritten, in a process of its own,
// and the peak of its resident memory above what the process held before is set against the file's
// size (goal: at most about 3 times the file). Also the time from the request to the rewritten file.
// Each measured run is this binary started again with --measure FOLDER, so that nothing the
// benchmark itself made (the file's items) counts.
#include "Platform/SearchableIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace
{

constexpr qint64 kStoreSize = 60LL * 1000 * 1000;

// A line of /proc/self/status, in KiB.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// A store as the library's items make it: a title, tags, a description, a channel and a length.
qint64 writeStore(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("searchable-index.json")));
    if (!file.open(QIODevice::WriteOnly)) {
        return -1;
    }
    file.write("[");
    qint64 count = 0;
    while (file.size() < kStoreSize) {
        QJsonObject attributes{
            {"contentType", "public.movie"},
            {"title", QStringLiteral("Holiday film %1 from the summer by the lake").arg(count)},
            {"keywords", QJsonArray{"family", "summer", QStringLiteral("tag %1").arg(count % 50)}},
            {"contentDescription", QStringLiteral("A long afternoon at the lake with everyone, recorded on "
                                                  "the old camera; number %1 of the series.")
                                       .arg(count)},
            {"artist", "Our Channel"},
            {"duration", 600.5 + double(count % 1000)},
        };
        const QJsonObject item{{"uniqueIdentifier", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {"domainIdentifier", "org.lumbrel.Lumbrel.library"},
                               {"attributeSet", attributes}};
        if (count > 0) {
            file.write(",");
        }
        file.write(QJsonDocument(item).toJson(QJsonDocument::Compact));
        ++count;
    }
    file.write("]");
    return count;
}

// The measured run: the first request reads the store, and the flush waits for its rewrite.
int measure(const QString& folder)
{
    const qint64 before = statusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    {
        Platform::SearchableIndex index(folder, std::chrono::milliseconds(0));
        index.indexSearchableItems({Platform::SearchableItem{
            QStringLiteral("one-more"), QStringLiteral("org.lumbrel.Lumbrel.library"), {}}});
        index.flush();
    }
    const qint64 elapsed = clock.elapsed();
    std::printf("%lld %lld %lld\n", static_cast<long long>(before),
                static_cast<long long>(statusKiB("VmHWM:")), static_cast<long long>(elapsed));
    return 0;
}

void BM_StorePeakMemory(benchmark::State& state)
{
    QTemporaryDir folder;
    const qint64 items = writeStore(folder.path());
    const qint64 size =
        QFileInfo(QDir(folder.path()).filePath(QStringLiteral("searchable-index.json"))).size();
    double peakMiB = 0;
    double rewriteMs = 0;
    for (auto _ : state) {
        QProcess run;
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), folder.path()});
        if (!run.waitForFinished(600000) || run.exitCode() != 0) {
            state.SkipWithError("the measured run failed");
            return;
        }
        const QList<QByteArray> numbers = run.readAllStandardOutput().trimmed().split(' ');
        if (numbers.size() != 3) {
            state.SkipWithError("the measured run said nothing");
            return;
        }
        peakMiB = double(numbers[1].toLongLong() - numbers[0].toLongLong()) / 1024.0;
        rewriteMs = numbers[2].toDouble();
        state.SetIterationTime(rewriteMs / 1000.0);
    }
    const double fileMiB = double(size) / (1024.0 * 1024.0);
    state.counters["items"] = double(items);
    state.counters["file_mib"] = fileMiB;
    state.counters["peak_above_start_mib"] = peakMiB;
    state.counters["peak_per_file_size"] = peakMiB / fileMiB;
    state.counters["read_and_rewrite_ms"] = rewriteMs;
}

} // namespace

BENCHMARK(BM_StorePeakMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) {
        QCoreApplication app(argc, argv);
        return measure(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
