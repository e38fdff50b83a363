/*
 * Prepares a reference-manager import. read_reference_library chooses the Zotero, RIS or BibTeX
 * reader from the path, and list_import turns each parsed entry into an ImportCandidate.
 * find_entry_pdf tries the entry's attachment links in order and takes the first local file whose
 * header shows a PDF; that PDF is hashed and compared with the digests, titles and DOIs of the
 * reviews already stored. ImportListing's counters summarise the candidates, and the two line
 * functions format skipped and unreadable entries for display.
 */
#include "import/import_scan.h"

#include "import/bibtex_import.h"
#include "import/ris_import.h"
#include "import/zotero_import.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "util/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

namespace pelorin {

namespace {

enum class LinkKind { Pdf, Missing, NotPdf, Web };

bool is_web_address(const QString &target)
{
    static const QRegularExpression web(
        QStringLiteral("^(?:https?|ftp)://"), QRegularExpression::CaseInsensitiveOption);
    return web.match(target).hasMatch();
}

// The local path a link names, or empty.
QString local_path(const QString &target, const QString &base)
{
    QString path = target.trimmed();
    if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
        path = QUrl(path).toLocalFile();
    if (path.isEmpty())
        return {};
    if (path.startsWith(QStringLiteral("~/")))
        path = QDir::home().filePath(path.mid(2));
    // A relative path starts at the library's folder; the slash-prefixed form is used only when
    // the folder-relative path does not exist and the slash-prefixed one does.
    if (QFileInfo(path).isRelative()) {
        const QString fromBase = QDir(base).filePath(path);
        // Mendeley writes absolute paths without their leading slash.
        if (!QFileInfo::exists(fromBase) && QFileInfo::exists(u'/' + path))
            return u'/' + path;
        return fromBase;
    }
    return path;
}

LinkKind check_file(const QString &path)
{
    struct stat info
    {
    };
    const QByteArray native = QFile::encodeName(path);
    // stat comes before opening, so a directory, or a file shorter than the five bytes of "%PDF-",
    // counts as not a PDF rather than as missing.
    if (::stat(native.constData(), &info) != 0)
        return LinkKind::Missing;
    if (!S_ISREG(info.st_mode) || info.st_size < 5)
        return LinkKind::NotPdf;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LinkKind::Missing;
    // A PDF's header may follow a little junk; readers allow up to 1 KB.
    return file.read(1024).contains("%PDF-") ? LinkKind::Pdf : LinkKind::NotPdf;
}

QString lowered_title(const QString &title)
{
    return title.trimmed().toLower();
}

} // namespace

AttachmentCheck find_entry_pdf(const ImportEntry &entry, const QString &base_folder)
{
    QString firstReason;
    bool sawWeb = false;
    for (const AttachmentLink &link : entry.attachments) {
        // Web addresses are never fetched; they only affect the reason given when no local link
        // works.
        if (is_web_address(link.target)) {
            sawWeb = true;
            continue;
        }
        const QString path = local_path(link.target, base_folder);
        if (path.isEmpty())
            continue;
        // The first link that holds a PDF wins. Otherwise the reason names the first local link
        // that failed, so an entry listing a missing file and then a text file reports the missing
        // one.
        switch (check_file(path)) {
        case LinkKind::Pdf:
            return {QFileInfo(path).absoluteFilePath(), {}};
        case LinkKind::Missing:
            if (firstReason.isEmpty())
                firstReason = QStringLiteral("file missing: %1").arg(path);
            break;
        case LinkKind::NotPdf:
            if (firstReason.isEmpty())
                firstReason = QStringLiteral("not a PDF: %1").arg(path);
            break;
        case LinkKind::Web:
            break;
        }
    }
    if (!firstReason.isEmpty())
        return {{}, firstReason};
    // When no local link failed, the reason tells an entry with only web links apart from one with
    // no attachment at all.
    return {{}, sawWeb ? WEB_LINK_ONLY_REASON : NO_ATTACHMENT_REASON};
}

ImportParse read_reference_library(const QString &path)
{
    const QFileInfo info(path);
    // A folder and a zotero.sqlite file inside one both read as a Zotero data folder; any other
    // path is matched by its suffix, in any case.
    if (info.isDir())
        return read_zotero_folder(path);
    if (info.fileName().compare(QStringLiteral("zotero.sqlite"), Qt::CaseInsensitive) == 0)
        return read_zotero_folder(info.absolutePath());
    const QString suffix = info.suffix().toLower();
    if (suffix == QStringLiteral("ris"))
        return read_ris_file(path);
    if (suffix == QStringLiteral("bib") || suffix == QStringLiteral("bibtex"))
        return read_bibtex_file(path);
    throw ImportError(QStringLiteral("%1 is not a BibTeX (.bib) or RIS (.ris) file or a Zotero data folder.")
                          .arg(path)
                          .toStdString());
}

int ImportListing::with_pdf() const
{
    return static_cast<int>(std::count_if(
        candidates.cbegin(), candidates.cend(), [](const ImportCandidate &c) { return !c.pdf_path.isEmpty(); }));
}

int ImportListing::without_pdf() const
{
    // Every candidate either has a PDF or does not, so this is the total minus with_pdf.
    return static_cast<int>(candidates.size()) - with_pdf();
}

int ImportListing::already_in_library() const
{
    return static_cast<int>(std::count_if(
        candidates.cbegin(), candidates.cend(), [](const ImportCandidate &c) { return !c.in_library.isEmpty(); }));
}

int ImportListing::importable() const
{
    // Only a candidate that has a PDF and no match in the library counts as importable.
    return static_cast<int>(std::count_if(candidates.cbegin(), candidates.cend(),
        [](const ImportCandidate &c) { return !c.pdf_path.isEmpty() && c.in_library.isEmpty(); }));
}

ImportListing list_import(
    const ImportParse &parse, const std::function<void(int, int)> &progress, const std::atomic<bool> *cancel)
{
    // The library's keys, read once.
    QSet<QString> digests;
    QSet<QString> titles;
    QSet<QString> dois;
    static const QRegularExpression doiPattern(QStringLiteral("10\\.\\d{4,9}/[^\\s\"<>]+"));
    // The stored reviews are read once up front, so each entry is checked against sets rather than
    // the database.
    for (const JournalReview &record : get_all_reviews()) {
        if (record.pdf_sha256 && !record.pdf_sha256->isEmpty())
            digests.insert(*record.pdf_sha256);
        titles.insert(lowered_title(record.title));
        const QString reference = text::full_lowercase(record.reference.value_or(QString()));
        // DOIs are pulled from the lower-cased reference text, and trailing punctuation is cut, so
        // "10.1000/xyz)." becomes "10.1000/xyz".
        for (auto it = doiPattern.globalMatch(reference); it.hasNext();) {
            QString doi = it.next().captured();
            while (doi.endsWith(u'.') || doi.endsWith(u',') || doi.endsWith(u')') || doi.endsWith(u';'))
                doi.chop(1);
            dois.insert(doi);
        }
    }

    ImportListing listing;
    listing.problems = parse.problems;
    const int total = static_cast<int>(parse.entries.size());
    for (int i = 0; i < total; ++i) {
        // Cancelling between entries returns the candidates listed so far.
        if (cancel && cancel->load())
            break;
        ImportCandidate candidate;
        candidate.entry = parse.entries.at(i);
        const AttachmentCheck check = find_entry_pdf(candidate.entry, parse.base_folder);
        candidate.pdf_path = check.pdf_path;
        candidate.skip_reason = check.reason;
        if (!candidate.pdf_path.isEmpty()) {
            QString digest;
            // A PDF that cannot be hashed is reported as a missing file, and its path is cleared.
            try {
                digest = hash_file(candidate.pdf_path);
            } catch (const std::exception &) {
                candidate.skip_reason = QStringLiteral("file missing: %1").arg(candidate.pdf_path);
                candidate.pdf_path.clear();
            }
            // The library checks run only when a link gave a PDF, in the order digest, title, DOI;
            // the first match supplies the message.
            const QString doi = text::full_lowercase(candidate.entry.doi.trimmed());
            if (!digest.isEmpty() && digests.contains(digest))
                candidate.in_library = QStringLiteral("This exact article is already in your library.");
            else if (!candidate.entry.title.isEmpty() && titles.contains(lowered_title(candidate.entry.title)))
                candidate.in_library
                    = QStringLiteral("An article with the title '%1' already exists.").arg(candidate.entry.title);
            else if (!doi.isEmpty() && dois.contains(doi))
                candidate.in_library
                    = QStringLiteral("This DOI already exists in your library:\n%1").arg(candidate.entry.doi);
        }
        listing.candidates.append(candidate);
        // After each entry, progress receives the number done so far and the total, running from 1
        // up to total.
        if (progress)
            progress(i + 1, total);
    }
    return listing;
}

QString import_skip_line(const ImportCandidate &candidate)
{
    const QString name = candidate.entry.key.isEmpty() ? candidate.entry.title : candidate.entry.key;
    const QString where = candidate.entry.line > 0 ? QStringLiteral(" (line %1)").arg(candidate.entry.line) : QString();
    return QStringLiteral("%1%2: %3").arg(name, where, candidate.skip_reason);
}

QString import_problem_line(const ImportProblem &problem)
{
    // A problem without a key is named "entry", and its line is always shown.
    const QString name = problem.key.isEmpty() ? QStringLiteral("entry") : problem.key;
    return QStringLiteral("%1 (line %2): %3").arg(name).arg(problem.line).arg(problem.reason);
}

} // namespace pelorin
