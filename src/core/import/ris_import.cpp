/*
 * Parses RIS text line by line into import entries. read_ris_text keeps at most one open record. A
 * TY line closes the previous record and opens a typed one, ER closes the open record, and any
 * other tag opens an untyped record if none is open. Each closed record becomes an entry through
 * entry_from, or a problem when it lacks TY. Lines that are not tag lines extend the last tag's
 * value, and entry_from picks each field by trying tag names in priority order.
 */
#include "import/ris_import.h"

#include "import/author_list.h"
#include "import/bibtex_import.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <optional>

namespace pelorin {

namespace {

// line is where the record began and names it in entries and problems. has_type is set only when
// TY opened the record.
struct RisRecord
{
    int line = 0;
    bool has_type = false;
    QList<QPair<QString, QString>> tags; // in file order
};

// Tags are tried in the order given and, within one tag, in file order. Blank values are skipped,
// so T1 is used when TI is present but empty.
QString first_of(const RisRecord &record, std::initializer_list<const char *> tags)
{
    for (const char *tag : tags) {
        for (const auto &[name, value] : record.tags) {
            if (name == QLatin1String(tag) && !value.trimmed().isEmpty())
                return value.trimmed();
        }
    }
    return {};
}

ImportEntry entry_from(const RisRecord &record)
{
    ImportEntry entry;
    entry.line = record.line;
    entry.key = first_of(record, {"ID"});
    entry.title = first_of(record, {"TI", "T1", "CT"}).simplified();
    QList<PersonName> names;
    bool more = false;
    // Authors keep their file order, with AU and A1 lines interleaved as they appear.
    for (const auto &[name, value] : record.tags) {
        if (name != QStringLiteral("AU") && name != QStringLiteral("A1"))
            continue;
        const QString text = value.trimmed();
        if (text.isEmpty())
            continue;
        // An "et al." line adds no name but marks the list as longer than the names shown.
        if (text.compare(QStringLiteral("et al."), Qt::CaseInsensitive) == 0
            || text.compare(QStringLiteral("et al"), Qt::CaseInsensitive) == 0) {
            more = true;
            continue;
        }
        names << name_from_family_first(text);
    }
    entry.authors = stored_authors(names, more);
    // Only four leading digits count: "2019/05/01/" and "2019///" give 2019, while "May 2019"
    // gives no year.
    static const QRegularExpression year(QStringLiteral("^\\s*(\\d{4})"));
    const QRegularExpressionMatch match = year.match(first_of(record, {"PY", "Y1", "DA"}));
    entry.year = match.hasMatch() ? match.captured(1) : QString();
    entry.journal = first_of(record, {"T2", "JF", "JO", "JA", "J2"}).simplified();
    QString doi = first_of(record, {"DO"});
    static const QRegularExpression prefix(
        QStringLiteral("^(?:https?://(?:dx\\.)?doi\\.org/|doi:\\s*)"), QRegularExpression::CaseInsensitiveOption);
    entry.doi = doi.remove(prefix).trimmed();
    // Links are gathered by tag priority, so every L1 link comes before the L4 and UR ones. The
    // tag name is stored with each link.
    for (const char *tag : {"L1", "L4", "UR"}) {
        for (const auto &[name, value] : record.tags) {
            if (name == QLatin1String(tag) && !value.trimmed().isEmpty()) {
                // Some tools put several links in one line, separated by ';'.
                for (const QString &link : value.split(u';', Qt::SkipEmptyParts))
                    entry.attachments.append({link.trimmed(), name});
            }
        }
    }
    return entry;
}

} // namespace

ImportParse read_ris_file(const QString &path)
{
    // Relative links are later resolved from the file's own folder, so that folder's absolute path
    // is the base.
    return read_ris_text(read_library_file(path), QFileInfo(path).absolutePath());
}

ImportParse read_ris_text(const QByteArray &bytes, const QString &base_folder)
{
    ImportParse result;
    result.base_folder = base_folder;
    // A tag is an uppercase letter and a letter or digit, then two spaces and a hyphen. The value
    // after the following space is optional, so "ER  -" with nothing after it still matches, with
    // an empty capture.
    static const QRegularExpression tagLine(QStringLiteral("^([A-Z][A-Z0-9])  -(?: (.*))?$"));
    const QString text = decode_library_text(bytes);
    std::optional<RisRecord> current;
    int lineNumber = 0;
    // Records the open record, if any, and clears it, so a second call in a row does nothing.
    auto close = [&]() {
        if (!current)
            return;
        if (current->has_type)
            result.entries.append(entry_from(*current));
        else
            result.problems.append(
                {first_of(*current, {"ID"}), current->line, QStringLiteral("the record does not start with TY")});
        current.reset();
    };
    // lineNumber counts from 1 and includes blank and continuation lines, so it matches the file's
    // own line numbers.
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++lineNumber;
        // CRLF files work because the trailing carriage return is dropped after splitting on LF.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QRegularExpressionMatch match = tagLine.match(line.toString());
        if (!match.hasMatch()) {
            // A continuation of the previous tag's value.
            if (current && !current->tags.isEmpty() && !line.trimmed().isEmpty())
                current->tags.last().second += u' ' + line.trimmed().toString();
            continue;
        }
        const QString tag = match.captured(1);
        const QString value = match.captured(2);
        if (tag == QStringLiteral("TY")) {
            close();
            current = RisRecord {lineNumber, true, {}};
            continue;
        }
        if (tag == QStringLiteral("ER")) {
            close();
            continue;
        }
        // A tag before any TY still opens a record, so its ID can name the problem reported for
        // it.
        if (!current)
            current = RisRecord {lineNumber, false, {}};
        current->tags.append({tag, value});
    }
    // A final record without ER is still closed at the end of the input.
    close();
    return result;
}

} // namespace pelorin
