#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platform
{

// Replaces the file at the path with the bytes, all or nothing: the bytes go to a temporary file beside
// it, which is flushed and checked before it takes the file's place. On any failure (a full disk among
// them) the old file stays as it was and the answer is the failure's text; no answer means success.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace Platform
