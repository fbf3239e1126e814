#include "Platform/AtomicFile.h"

#include <QSaveFile>

namespace Platform
{

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Unbuffered, so that each write reaches the disk here and its failure is seen before the commit
    // (QSaveFile::commit() can miss a failed flush and rename a short file over the old one).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    // When the disk fills up part way, a write takes what fits and reports no error; writing the rest
    // then fails with the system's own reason ("No space left on device").
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0 || file.error() != QFileDevice::NoError) {
            const QString error = file.errorString();
            file.cancelWriting();
            return error;
        }
        written += count;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace Platform
