/*
 * Reads a library file's bytes, raising ImportError when the path is not a readable regular file
 * or the file is larger than MAX_LIBRARY_FILE_BYTES.
 */
#include "import/import_entry.h"

#include <QFile>
#include <QFileInfo>

namespace pelorin {

QByteArray read_library_file(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("The file %1 cannot be read.").arg(path).toStdString());
    if (file.size() > MAX_LIBRARY_FILE_BYTES)
        throw ImportError(QStringLiteral("The file %1 is larger than %2 MB, too large to import.")
                              .arg(path)
                              .arg(MAX_LIBRARY_FILE_BYTES / (1024 * 1024))
                              .toStdString());
    // Reading at most one byte past the limit bounds the read even if the file grows after the
    // size check.
    return file.read(MAX_LIBRARY_FILE_BYTES + 1);
}

} // namespace pelorin
