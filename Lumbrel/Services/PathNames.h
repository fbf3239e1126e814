// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace Lumbrel
{

// File-name parts as users know them: "Talk.en.srt" has the extension "srt" and the base "Talk.en";
// a name that only starts with a dot (".hidden") has no extension.
inline QString pathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == fileName.size() - 1) {
        return QString();
    }
    return fileName.mid(dot + 1);
}

inline QString deletingPathExtension(const QString& fileName)
{
    const QString extension = pathExtension(fileName);
    return extension.isEmpty() ? fileName : fileName.left(fileName.size() - extension.size() - 1);
}

} // namespace Lumbrel
