#include "review/pdf_pile.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace pelorin {

QStringList sorted_pdf_paths(const QStringList &paths)
{
    QStringList sorted = paths;
    sorted.removeDuplicates();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return sorted;
}

QStringList pdf_files_in_folder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.pdf")}, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
            found << QDir::cleanPath(path);
    }
    return sorted_pdf_paths(found);
}

} // namespace pelorin
