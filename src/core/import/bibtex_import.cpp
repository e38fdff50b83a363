/*
 * Reads BibTeX library text in two passes. split_entries scans the raw bytes linearly into one
 * RawEntry per "@type{...}", enforcing size, nesting and concatenation limits and recording why an
 * entry is refused. Each accepted entry is then parsed on its own by libbtparse. That parser keeps
 * its state in globals, so all parsing runs under parser_mutex, starts from an empty macro table
 * and ends by resetting the parser. Refused or invalid entries become ImportProblems, so one
 * broken entry never stops the others from being read.
 */
#include "import/bibtex_import.h"

#include "import/author_list.h"
#include "import/latex_text.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <btparse.h>

#include <mutex>

namespace pelorin {

namespace {

// Limits that keep a hostile file from costing more than its reading: the
// parser's own stacks are small and fixed.
constexpr int MAX_BRACE_DEPTH = 64;
// Counts the top-level '#' joins that sit outside quotes, separately for each entry.
constexpr int MAX_CONCATENATIONS = 64;
// Measured from the entry's '@'; a longer entry is refused with an error and is never handed to
// the parser.
constexpr qsizetype MAX_ENTRY_BYTES = 1024 * 1024;

// libbtparse keeps its macros and buffers in globals: one file at a time.
QMutex &parser_mutex()
{
    // A function-local static is built on first use, so no initialisation order between files
    // matters.
    static QMutex mutex;
    return mutex;
}

// One "@type{...}" or "@type(...)" of the file, found before the parser sees it.
struct RawEntry
{
    QByteArray type; // lower case
    QByteArray text; // the whole entry, '@' to its closing delimiter
    // Left empty for @string, @comment and @preamble, which have no key.
    QString key;
    int line = 0;
    QString error; // why the entry is not handed to the parser
};

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// True when a line starting at `from` opens an entry: "@type{" or "@type(".
bool starts_entry(const QByteArray &bytes, qsizetype from)
{
    // Only spaces and tabs may come before the '@' and between the type and its delimiter: "
    // @article {" starts an entry, while "@{" and "@ article{" do not.
    const qsizetype n = bytes.size();
    qsizetype m = from;
    while (m < n && (bytes.at(m) == ' ' || bytes.at(m) == '\t'))
        ++m;
    if (m >= n || bytes.at(m) != '@')
        return false;
    ++m;
    const qsizetype nameStart = m;
    while (m < n && is_name_byte(bytes.at(m)))
        ++m;
    if (m == nameStart)
        return false;
    while (m < n && (bytes.at(m) == ' ' || bytes.at(m) == '\t'))
        ++m;
    return m < n && (bytes.at(m) == '{' || bytes.at(m) == '(');
}

// The key of a regular entry: its text up to the first comma.
QString raw_key(const QByteArray &bytes, qsizetype from)
{
    // "@article{smith2020," gives "smith2020" and "@misc{key}" stops at the brace to give "key";
    // the 512-byte cap keeps a keyless entry from pulling in its whole body.
    qsizetype end = from;
    while (end < bytes.size() && end - from < 512 && bytes.at(end) != ',' && bytes.at(end) != '\n'
        && bytes.at(end) != '}' && bytes.at(end) != ')')
        ++end;
    return QString::fromUtf8(bytes.mid(from, end - from)).trimmed();
}

// Splits the file into entries. Everything outside an entry is a comment,
// as BibTeX reads it. The scan is linear: an entry that does not end before
// a line that starts a new entry (at its own top level) ends there, with an
// error.
QList<RawEntry> split_entries(const QByteArray &bytes)
{
    QList<RawEntry> entries;
    const qsizetype n = bytes.size();
    int line = 1;
    qsizetype i = 0;
    while (i < n) {
        const char c = bytes.at(i);
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c != '@') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && is_space(bytes.at(j)) && bytes.at(j) != '\n')
            ++j;
        const qsizetype typeStart = j;
        while (j < n && is_name_byte(bytes.at(j)))
            ++j;
        const QByteArray type = bytes.mid(typeStart, j - typeStart).toLower();
        while (j < n && is_space(bytes.at(j)) && bytes.at(j) != '\n')
            ++j;
        // An '@' that is not followed by a type and an opening delimiter, such as one inside an
        // e-mail address in a comment, counts as text, and the scan resumes just after it.
        if (type.isEmpty() || j >= n || (bytes.at(j) != '{' && bytes.at(j) != '(')) {
            i = typeStart;
            continue;
        }
        RawEntry entry;
        entry.type = type;
        entry.line = line;
        const char open = bytes.at(j);
        const qsizetype bodyStart = j + 1;
        // Keys are read only for regular entries, so a problem with a @string entry carries an
        // empty key.
        if (type != "string" && type != "comment" && type != "preamble")
            entry.key = raw_key(bytes, bodyStart);

        // depth counts open braces, inQuote tracks a top-level quoted value, and entryLines counts
        // newlines so the line number can move past a finished entry.
        int depth = 0;
        int concatenations = 0;
        bool inQuote = false;
        int entryLines = 0;
        qsizetype k = bodyStart;
        qsizetype end = -1;
        for (; k < n; ++k) {
            const char b = bytes.at(k);
            if (b == '\n') {
                ++entryLines;
                // A line that starts a new entry means this one never ended;
                // a value never holds one in practice, so this keeps the scan
                // linear whatever the braces do.
                if (starts_entry(bytes, k + 1)) {
                    entry.error = QStringLiteral("the entry does not end before the next one (unbalanced braces)");
                    break;
                }
                continue;
            }
            // The limit counts bytes from the '@' and is checked on every byte except newlines.
            if (k - i > MAX_ENTRY_BYTES) {
                entry.error = QStringLiteral("the entry is longer than 1 MB");
                break;
            }
            if (b == '{') {
                if (++depth > MAX_BRACE_DEPTH) {
                    entry.error = QStringLiteral("braces are nested more than %1 deep").arg(MAX_BRACE_DEPTH);
                    break;
                }
            } else if (b == '}') {
                if (depth == 0) {
                    // At depth 0, a '}' closes an entry opened with '{'; in an entry opened with
                    // '(' it has no matching brace, and the entry is refused.
                    if (open == '{') {
                        end = k;
                        break;
                    }
                    entry.error = QStringLiteral("unbalanced braces");
                    break;
                }
                --depth;
            } else if (b == '"' && depth == 0) {
                inQuote = !inQuote;
            } else if (b == ')' && depth == 0 && !inQuote && open == '(') {
                end = k;
                break;
            } else if (b == '#' && depth == 0 && !inQuote && ++concatenations > MAX_CONCATENATIONS) {
                entry.error = QStringLiteral("more than %1 joined parts in one entry").arg(MAX_CONCATENATIONS);
                break;
            }
        }
        if (end < 0 && entry.error.isEmpty())
            entry.error = QStringLiteral("the entry does not end (unbalanced braces)");
        if (end >= 0) {
            // The stored text runs from the '@' through the closing delimiter, and the line count
            // takes in the newlines inside it so the next entry starts on the right line.
            entry.text = bytes.mid(i, end - i + 1);
            line += entryLines;
            i = end + 1;
        } else {
            // Go on at the next line that starts an entry.
            qsizetype next = k;
            while (next < n && !(bytes.at(next) == '\n' && starts_entry(bytes, next + 1)))
                ++next;
            for (qsizetype m = i; m < next && m < n; ++m) {
                if (bytes.at(m) == '\n')
                    ++line;
            }
            i = next;
        }
        // Refused entries are appended too, so their error reaches the problem list.
        entries.append(entry);
    }
    return entries;
}

QString field_text(AST *field)
{
    QString value;
    bt_nodetype type;
    char *text = nullptr;
    AST *part = nullptr;
    // Walks every node of the field's value and concatenates their text; a node without text adds
    // nothing.
    while ((part = bt_next_value(field, part, &type, &text)) != nullptr) {
        if (text)
            value += QString::fromUtf8(text);
    }
    return value;
}

QString authors_from_bibtex(const QString &raw, const QString &fileName, int line)
{
    if (raw.trimmed().isEmpty())
        return {};
    QByteArray listBytes = raw.toUtf8();
    QByteArray fileBytes = fileName.toUtf8();
    // The library takes non-const char pointers, so these literals are copied into writable
    // arrays, and the QByteArrays stay alive for the whole call.
    char description[] = "name";
    char separator[] = "and";
    // Splits the list on the word "and"; a null result gives no authors.
    bt_stringlist *list = bt_split_list(listBytes.data(), separator, fileBytes.data(), line, description);
    if (!list)
        return {};
    QList<PersonName> names;
    bool more = false;
    for (int i = 0; i < list->num_items; ++i) {
        if (!list->items[i])
            continue;
        const QString item = QString::fromUtf8(list->items[i]).trimmed();
        // "others" is not a name: it marks that more authors go unnamed, which stored_authors
        // writes as "et al.".
        if (item.compare(QStringLiteral("others"), Qt::CaseInsensitive) == 0) {
            more = true;
            continue;
        }
        bt_name *name = bt_split_name(list->items[i], fileBytes.data(), line, i);
        if (!name)
            continue;
        auto part = [&](bt_namepart which) {
            QStringList tokens;
            for (int t = 0; t < name->part_len[which]; ++t)
                tokens << QString::fromUtf8(name->parts[which][t]);
            return tokens.join(u' ');
        };
        PersonName person;
        const QString first = part(BTN_FIRST);
        const QString von = part(BTN_VON);
        const QString last = part(BTN_LAST);
        // A name counts as a body only when it is a single braced last-name token that holds a
        // space, such as {World Health Organization}.
        person.corporate = first.isEmpty() && von.isEmpty() && name->part_len[BTN_LAST] == 1 && last.startsWith(u'{')
            && last.contains(u' ');
        // The von and last parts together form the family name, so "Ludwig van Beethoven" gives
        // family "van Beethoven" and given name "Ludwig".
        person.family = latex::to_unicode(von.isEmpty() ? last : von + u' ' + last);
        person.given = latex::to_unicode(first);
        person.suffix = latex::to_unicode(part(BTN_JR));
        bt_free_name(name);
        // A person whose family name comes out empty is dropped.
        if (!person.family.isEmpty())
            names << person;
    }
    bt_free_list(list);
    return stored_authors(names, more);
}

QString doi_from_field(QString doi)
{
    doi = doi.trimmed();
    static const QRegularExpression prefix(
        QStringLiteral("^(?:https?://(?:dx\\.)?doi\\.org/|doi:\\s*)"), QRegularExpression::CaseInsensitiveOption);
    // Recorded before the prefix is removed, because only a DOI written as a link is
    // percent-decoded below.
    const bool wasUrl = doi.startsWith(QStringLiteral("http"), Qt::CaseInsensitive);
    doi.remove(prefix);
    // Only BibTeX's own escapes are undone: a DOI may hold "--" or "~".
    doi.remove(u'{').remove(u'}');
    // Each escape is replaced by the same text without its backslash, so "\_" becomes "_".
    for (const char *escaped : {"\\_", "\\%", "\\&", "\\#", "\\$"})
        doi.replace(QString::fromLatin1(escaped), QString::fromLatin1(escaped + 1));
    if (wasUrl)
        doi = QUrl::fromPercentEncoding(doi.section(u'#', 0, 0).toUtf8());
    return doi.trimmed();
}

QString year_from(const QString &year, const QString &date)
{
    static const QRegularExpression fourDigits(QStringLiteral("\\b(\\d{4})\\b"));
    // The year field takes precedence over date. The first standalone run of four digits is used,
    // so "2020-05-01" gives "2020", and text without one, such as "forthcoming", is returned
    // whole.
    const QString value = latex::to_unicode(year.isEmpty() ? date : year);
    const QRegularExpressionMatch match = fourDigits.match(value);
    return match.hasMatch() ? match.captured(1) : value;
}

} // namespace

QString decode_library_text(const QByteArray &bytes)
{
    QByteArray body = bytes;
    // The UTF-8 byte-order mark is removed before decoding so that it never becomes text.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    // Any invalid UTF-8 sequence makes the whole file Latin-1, which maps each byte to one
    // character and cannot fail: the bytes "caf" followed by 0xE9 give "café".
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(body);
}

QStringList bibtex_file_field_paths(const QString &value)
{
    QString text = value;
    // This replacement runs before the escape scan, so a backslash it produces escapes the next
    // character just like a written one.
    text.replace(QStringLiteral("$\\backslash$"), QStringLiteral("\\"));
    // Items separated by unescaped ';', parts by unescaped ':'.
    QList<QStringList> items {QStringList {QString()}};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash before ':', ';' or '\' puts that character into the current part; any other
        // backslash is kept as written.
        if (c == u'\\' && i + 1 < text.size()
            && (text.at(i + 1) == u':' || text.at(i + 1) == u';' || text.at(i + 1) == u'\\')) {
            items.last().last() += text.at(++i);
        } else if (c == u';') {
            items.append(QStringList {QString()});
        } else if (c == u':') {
            items.last().append(QString());
        } else if (c != u'{' && c != u'}') {
            items.last().last() += c;
        }
    }
    QStringList paths;
    for (QStringList parts : items) {
        for (QString &part : parts)
            part = part.trimmed();
        QString path;
        // In "Paper:C\:/docs/x.pdf:PDF" the escaped colon keeps the path whole as the middle part;
        // the unescaped "Paper:C:/docs/x.pdf:PDF" splits into four parts whose middle two rejoin
        // as "C:/docs/x.pdf".
        if (parts.size() == 1) {
            path = parts.first();
        } else if (parts.size() == 2) {
            // "C:/x.pdf" is a bare Windows path; "Description:path" has no type.
            path = parts.first().size() == 1 ? parts.join(u':') : parts.at(1);
        } else {
            // Description:path:Type, where the path may hold a drive's colon.
            path = parts.mid(1, parts.size() - 2).join(u':');
        }
        // Items with no path, such as an empty one after a trailing ';', are dropped.
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

ImportParse read_bibtex_file(const QString &path)
{
    // Relative attachment paths start at the file's own folder; read_library_file raises
    // ImportError for a file that is unreadable or too large.
    return read_bibtex_text(read_library_file(path), QFileInfo(path).absolutePath());
}

ImportParse read_bibtex_text(const QByteArray &bytes, const QString &base_folder)
{
    ImportParse result;
    result.base_folder = base_folder;
    // The parser reads bytes: the whole file goes to it as UTF-8.
    const QByteArray utf8 = decode_library_text(bytes).toUtf8();
    // The split touches no parser globals, so it runs before the lock is taken.
    const QList<RawEntry> raw = split_entries(utf8);

    QMutexLocker lock(&parser_mutex());
    static std::once_flag initialised;
    // The library is initialised once per process, with full string processing for regular entries
    // and macro processing for macro definitions.
    std::call_once(initialised, [] {
        bt_initialize();
        bt_set_stringopts(BTE_REGULAR, BTO_FULL);
        bt_set_stringopts(BTE_MACRODEF, BTO_MACRO);
    });
    // Clearing the macros first keeps @string definitions from an earlier file out of this one.
    bt_delete_all_macros();
    char fileName[] = "library.bib";

    for (const RawEntry &entry : raw) {
        if (!entry.error.isEmpty()) {
            result.problems.append({entry.key, entry.line, entry.error});
            continue;
        }
        if (entry.type == "comment" || entry.type == "preamble")
            continue;
        // The entry is copied because the parser takes a writable buffer.
        QByteArray text = entry.text;
        boolean ok = TRUE;
        // Entries are parsed one at a time in file order, so a macro defined by an earlier @string
        // entry is available to later entries of the same file.
        AST *ast = bt_parse_entry_s(text.data(), fileName, entry.line, 0, &ok);
        if (!ast || !ok) {
            if (ast)
                bt_free_ast(ast);
            // A @string entry that fails to parse is skipped without a problem; any other type is
            // reported by its key and line.
            if (entry.type != "string")
                result.problems.append({entry.key, entry.line, QStringLiteral("the entry is not valid BibTeX")});
            continue;
        }
        // @string entries stop here: their definitions stay with the parser for later entries, and
        // only their tree is freed.
        if (bt_entry_metatype(ast) != BTE_REGULAR) {
            bt_free_ast(ast);
            continue;
        }
        QHash<QString, QString> fields;
        QStringList fileLinks;
        char *name = nullptr;
        AST *field = nullptr;
        while ((field = bt_next_field(ast, field, &name)) != nullptr) {
            // Field names are lower-cased. For a repeated field the first value wins, while every
            // file field is kept.
            const QString key = QString::fromUtf8(name).toLower();
            const QString value = field_text(field);
            if (key == QStringLiteral("file"))
                fileLinks << value;
            else if (!fields.contains(key))
                fields.insert(key, value);
        }
        ImportEntry imported;
        // The parser's key is used when it has one; otherwise the key found by the raw scan is
        // used.
        if (const char *key = bt_entry_key(ast))
            imported.key = QString::fromUtf8(key);
        else
            imported.key = entry.key;
        imported.line = entry.line;
        imported.title = latex::to_unicode(fields.value(QStringLiteral("title")));
        imported.authors
            = authors_from_bibtex(fields.value(QStringLiteral("author")), QString::fromLatin1(fileName), entry.line);
        imported.year = year_from(fields.value(QStringLiteral("year")), fields.value(QStringLiteral("date")));
        // The journal is the first non-empty value among journal, journaltitle and booktitle.
        for (const char *journalField : {"journal", "journaltitle", "booktitle"}) {
            const QString journal = fields.value(QString::fromLatin1(journalField));
            if (!journal.isEmpty()) {
                imported.journal = latex::to_unicode(journal);
                break;
            }
        }
        imported.doi = doi_from_field(fields.value(QStringLiteral("doi")));
        // Attachments keep this order: file links first, then pdf, local-url and url.
        for (const QString &links : fileLinks) {
            for (const QString &target : bibtex_file_field_paths(links))
                imported.attachments.append({target, QStringLiteral("file")});
        }
        for (const char *pathField : {"pdf", "local-url"}) {
            const QString target = fields.value(QString::fromLatin1(pathField)).trimmed();
            if (!target.isEmpty())
                imported.attachments.append({target, QString::fromLatin1(pathField)});
        }
        const QString url = fields.value(QStringLiteral("url")).trimmed();
        if (!url.isEmpty())
            imported.attachments.append({url, QStringLiteral("url")});
        bt_free_ast(ast);
        result.entries.append(imported);
    }
    // A null string tells the parser that the run of string entries is over, so its state is reset
    // before the lock is released.
    bt_parse_entry_s(nullptr, fileName, 0, 0, nullptr);
    bt_delete_all_macros();
    return result;
}

} // namespace pelorin
