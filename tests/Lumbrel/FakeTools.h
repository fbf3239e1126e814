// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A tool folder with a fake yt-dlp: a small shell script that records its arguments and acts out the
// behaviour written into the folder's "mode" file, so that no test needs the network.
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

class FakeToolFolder
{
public:
    FakeToolFolder()
    {
        // Download: prints yt-dlp's kind of lines and writes "<title> [<id>].mp4" plus subtitles into
        // the -P folder. Metadata (--dump-json): prints the folder's "json" file.
        const QByteArray script = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
echo run >> "$dir/runs"
mode=$(cat "$dir/mode" 2>/dev/null)
title=$(cat "$dir/title" 2>/dev/null || echo Song)
out=.
last=
dump=no
while [ $# -gt 0 ]; do
  case "$1" in
    -P) shift; out="$1" ;;
    --dump-json) dump=yes ;;
  esac
  last="$1"
  shift
done
id=${last##*v=}
# Ignores SIGTERM, and leaves a grandchild that ignores it too in a session of its own, orphaned at once.
stubborn() {
  trap '' TERM
  (setsid sh -c 'trap "" TERM; echo $$ > "$1/sleeper.part"; mv "$1/sleeper.part" "$1/sleeper"; exec sleep 300' sh "$dir" \
      </dev/null >/dev/null 2>&1 &)
  echo $$ > "$dir/pid"
  echo "[download] waiting"
  while :; do sleep 300; done
}
if [ "$dump" = yes ]; then
  [ -f "$dir/fail-$id" ] && exit 1
  [ -f "$dir/json-$id" ] && { cat "$dir/json-$id"; exit 0; }
  case "$mode" in
    fail) echo "ERROR: unavailable" >&2; exit 1 ;;
    slow) echo $$ > "$dir/pid"; sleep 300 & echo $! > "$dir/sleeper"; wait; exit 0 ;;
    stubborn) stubborn ;;
    # Answers once the folder holds "go", and says it is waiting.
    gated) : > "$dir/waiting"; while [ ! -f "$dir/go" ]; do sleep 0.02; done ;;
  esac
  cat "$dir/json" 2>/dev/null
  exit 0
fi
cp "$dir/args" "$dir/download-args"
echo "[youtube] Extracting URL: $last"
echo "[download] Destination: $out/$title [$id].mp4"
echo "[download]  42.5% of   10.00MiB at    1.00MiB/s ETA 00:05"
echo "[download] 100% of   10.00MiB in 00:00:01"
case "$mode" in
  fail) echo "WARNING: slow" >&2; echo "ERROR: [youtube] $id: Video unavailable" >&2; echo "bye" >&2; exit 1 ;;
  hugeerror) printf 'ERROR: ' >&2; head -c 10000000 /dev/zero | tr '\0' x >&2; echo >&2; exit 1 ;;
  failquiet) echo "nothing useful" >&2; exit 1 ;;
  flood) echo $$ > "$dir/pid"; yes "[download]  42.5% of   10.00MiB at    1.00MiB/s ETA 00:05" & echo $! > "$dir/sleeper"; wait; exit 0 ;;
  longline)
    printf '[download] '; head -c 10000000 /dev/zero | tr '\0' 7; echo
    echo $$ > "$dir/pid"
    sleep 300 & echo $! > "$dir/sleeper"
    wait
    exit 0 ;;
  nofile) exit 0 ;;
  stubborn) stubborn ;;
  hang)
    : > "$out/$title [$id].mp4.part"
    : > "$out/$title [$id].f137.mp4.part-Frag3"
    : > "$out/$title [$id].mp4.ytdl"
    echo $$ > "$dir/pid"
    sleep 300 & echo $! > "$dir/sleeper"
    echo "[download] waiting"
    wait
    exit 0 ;;
esac
if [ -f "$dir/source" ]; then cp "$(cat "$dir/source")" "$out/$title [$id].mp4"; else : > "$out/$title [$id].mp4"; fi
printf '1\n00:00:00,000 --> 00:00:02,000\nhello from the subtitles\n' > "$out/$title [$id].en.srt"
exit 0
)SH";
        TestSupport::writeFile(path("yt-dlp"), script);
        QFile::setPermissions(path("yt-dlp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    void setMode(const QByteArray& mode) { TestSupport::writeFile(path("mode"), mode); }
    void setJson(const QByteArray& json) { TestSupport::writeFile(path("json"), json); }
    // For one id only: its own answer, or a failed run.
    void setJson(const QString& id, const QByteArray& json)
    {
        TestSupport::writeFile(path("json-" + id), json);
    }
    void failFor(const QString& id) { TestSupport::writeFile(path("fail-" + id), ""); }
    void setTitle(const QByteArray& title) { TestSupport::writeFile(path("title"), title); }
    // The file the download "fetches".
    void setSource(const QString& file) { TestSupport::writeFile(path("source"), file.toUtf8()); }
    void addFakeFfmpeg()
    {
        TestSupport::writeFile(path("ffmpeg"), "#!/bin/sh\n");
        QFile::setPermissions(path("ffmpeg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The arguments of the last run, or none when the tool never ran.
    std::optional<QStringList> lastArguments() const
    {
        QFile file(path("args"));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QString text = QString::fromUtf8(file.readAll());
        text.chop(1);
        return text.split('\n');
    }
    void forgetArguments() { QFile::remove(path("args")); }
    // The arguments of the last download run (not a metadata fetch).
    std::optional<QStringList> downloadArguments() const
    {
        QFile file(path("download-args"));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QString text = QString::fromUtf8(file.readAll());
        text.chop(1);
        return text.split('\n');
    }
    // How many times the tool has been started.
    int runs() const
    {
        QFile file(path("runs"));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    // The tool and the sleeper it started in "hang", "slow" and "stubborn" modes, once they have written
    // their ids.
    QList<qint64> runningIds() const
    {
        QList<qint64> ids;
        for (const char* name : {"pid", "sleeper"}) {
            QFile file(path(name));
            if (file.open(QIODevice::ReadOnly)) {
                if (const qint64 id = file.readAll().trimmed().toLongLong(); id > 0) {
                    ids.append(id);
                }
            }
        }
        return ids;
    }
    // True while a process with the id exists and is not a zombie waiting to be reaped.
    static bool isAlive(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
    }
    bool anyRunning() const
    {
        for (const qint64 id : runningIds()) {
            if (isAlive(id)) {
                return true;
            }
        }
        return false;
    }

private:
    QTemporaryDir m_dir;
};
