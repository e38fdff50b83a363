#include "review/pdf_pile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <algorithm>

namespace pelorin {

namespace {

// Name order as a file manager shows it: letters without regard to case, a
// run of digits by its value ("a9" before "a10"). Independent of the locale.
bool name_less(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // Compare the runs without their leading zeros: longer is larger.
            qsizetype si = i;
            qsizetype sj = j;
            while (si + 1 < ei && a.at(si) == QLatin1Char('0'))
                ++si;
            while (sj + 1 < ej && b.at(sj) == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a.at(i).toCaseFolded();
        const QChar cb = b.at(j).toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b; // equal but for case or zeros: a fixed order
}

} // namespace

QStringList sorted_pdf_paths(const QStringList &paths)
{
    QStringList sorted = paths;
    sorted.removeDuplicates();
    std::stable_sort(sorted.begin(), sorted.end(), name_less);
    return sorted;
}

#ifdef Q_OS_UNIX
namespace {

// The raw walk: every name is seen, also one whose bytes are not valid UTF-8
// (which Qt's iterator drops, since it cannot stat the decoded name).
void walk(const QByteArray &dir, QStringList &found)
{
    DIR *handle = ::opendir(dir.constData());
    if (!handle)
        return;
    while (const dirent *entry = ::readdir(handle)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) // ".", ".." and hidden entries, as before
            continue;
        const QByteArray path = dir + '/' + name;
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            walk(path, found); // links to folders are not followed (lstat)
            continue;
        }
        if (name.size() > 4 && name.right(4).toLower() == ".pdf")
            found << QDir::cleanPath(QFile::decodeName(path));
    }
    ::closedir(handle);
}

} // namespace
#endif

QStringList pdf_files_in_folder(const QString &folder)
{
    QStringList found;
#ifdef Q_OS_UNIX
    walk(QFile::encodeName(QDir::cleanPath(folder)), found);
#else
    // Unreadable files and names ending in ".pdf" that are not regular files
    // (a link to a device, a broken link) are listed too: the queue names
    // each with the reason it cannot be reviewed instead of dropping it.
    QDirIterator it(folder, {QStringLiteral("*.pdf")}, QDir::Files | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
            found << QDir::cleanPath(path);
    }
#endif
    return sorted_pdf_paths(found);
}

} // namespace pelorin
