#include "export/bibtex_writer.h"

#include "util/data_file.h"
#include "util/log.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <numeric>

using namespace Qt::StringLiterals;

namespace pelorin::bibtex {

namespace {

// Letters that Unicode does not decompose into a base letter and accents.
QString spelt_out(char32_t c)
{
    switch (c) {
    case U'ß':
        return QStringLiteral("ss");
    case U'æ':
    case U'Æ':
        return QStringLiteral("ae");
    case U'œ':
    case U'Œ':
        return QStringLiteral("oe");
    case U'ø':
    case U'Ø':
        return QStringLiteral("o");
    case U'ł':
    case U'Ł':
        return QStringLiteral("l");
    case U'đ':
    case U'Đ':
    case U'ð':
    case U'Ð':
        return QStringLiteral("d");
    case U'þ':
    case U'Þ':
        return QStringLiteral("th");
    case U'ı':
        return QStringLiteral("i");
    default:
        return {};
    }
}

// The four-digit year in the year text ("2020a" -> "2020"); empty when none.
QString year_digits(const QString &year)
{
    static const QRegularExpression re(QStringLiteral("(?<![0-9])[0-9]{4}(?![0-9])"));
    const QRegularExpressionMatch match = re.match(year);
    return match.hasMatch() ? match.captured() : QString();
}

// The suffix of the n-th entry (from 0) of a clash: a ... z, aa, ab ...
QString clash_suffix(qsizetype n)
{
    QString suffix;
    ++n;
    while (n > 0) {
        --n;
        suffix.prepend(QChar(u'a' + static_cast<char16_t>(n % 26)));
        n /= 26;
    }
    return suffix;
}

// BibTeX splits a name list at the word "and" in any letter case; a name
// part that holds such a word is kept whole in braces.
QString name_part(const QString &part)
{
    static const QRegularExpression and_word(
        QStringLiteral("(^|\\s)and(\\s|$)"), QRegularExpression::CaseInsensitiveOption);
    const QString escaped = escape(part);
    return part.contains(and_word) ? u'{' + escaped + u'}' : escaped;
}

QString author_list(const QList<PersonName> &authors, bool et_al)
{
    QStringList names;
    for (const PersonName &author : authors) {
        if (author.corporate) {
            // Braces make the whole name one surname: "{World Health Organization}".
            names.append(u'{' + escape(author.family) + u'}');
            continue;
        }
        // BibTeX's "von Last, Jr, First".
        QString name = name_part(author.family);
        if (!author.suffix.isEmpty())
            name += QStringLiteral(", ") + name_part(author.suffix);
        if (!author.given.isEmpty() || !author.suffix.isEmpty())
            name += QStringLiteral(", ") + name_part(author.given);
        names.append(name);
    }
    if (et_al && !names.isEmpty())
        names.append(QStringLiteral("others"));
    return names.join(QStringLiteral(" and "));
}

// Styles that lower-case titles leave braced words alone: a word (or a part
// of a hyphenated word) with a capital after its first letter is braced, as
// acronyms ("TAM", "COVID-19") and names such as "McDonald" or "iPhone" are.
QString protected_title(const QString &title)
{
    static const QRegularExpression word_re(QStringLiteral("\\S+"));
    const auto needs_braces = [](const QString &word) {
        for (const QString &part : word.split(u'-')) {
            bool first_letter = true;
            for (const QChar c : part) {
                if (!c.isLetter())
                    continue;
                if (!first_letter && c.isUpper())
                    return true;
                first_letter = false;
            }
        }
        return false;
    };
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = word_re.globalMatch(title);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += escape(title.mid(last, match.capturedStart() - last));
        const QString word = match.captured();
        out += needs_braces(word) ? u'{' + escape(word) + u'}' : escape(word);
        last = match.capturedEnd();
    }
    out += escape(title.mid(last));
    return out;
}

// Keywords separated by commas. Readers split keyword lists at commas and
// some at semicolons too, without regard to braces, and some keep the list
// as written (escapes included): so a comma or semicolon inside a keyword
// becomes a space, and only what would break the entry or LaTeX is escaped.
QString keyword_list(const QStringList &keywords)
{
    static const QRegularExpression separators(QStringLiteral("\\s*[,;]+\\s*"));
    static const QRegularExpression spaces(QStringLiteral("\\s{2,}"));
    QStringList parts;
    for (const QString &keyword : keywords) {
        QString text = keyword;
        text.replace(separators, QStringLiteral(" "));
        text.replace(spaces, QStringLiteral(" "));
        text = text.trimmed();
        QString escaped;
        for (const QChar c : std::as_const(text)) {
            if (c == u'{' || c == u'}' || c == u'\\')
                escaped += escape(QString(c));
            else if (c == u'%')
                escaped += QStringLiteral("\\%");
            else
                escaped += c;
        }
        if (!escaped.isEmpty())
            parts.append(escaped);
    }
    return parts.join(QStringLiteral(", "));
}

// The doi field as biber and the BibTeX parsers read it (a verbatim field):
// as it stands, except that "%" is written "\%", since a style that prints
// the field as text without the url package would end the line there.
QString doi_field(const QString &doi)
{
    QString out = doi;
    out.replace(u'%', QStringLiteral("\\%"));
    return out;
}

// Whether every brace of text closes and none closes early: a verbatim field
// (doi, file) is written as it stands, so only such text keeps the entry whole.
bool braces_balance(const QString &text)
{
    int depth = 0;
    for (const QChar c : text) {
        if (c == u'{')
            ++depth;
        else if (c == u'}' && --depth < 0)
            return false;
    }
    return depth == 0;
}

void add(QStringList &fields, const char *name, const QString &value)
{
    if (!value.isEmpty())
        fields.append(QStringLiteral("  ") + QLatin1StringView(name) + QStringLiteral(" = {") + value + u'}');
}

} // namespace

QString escape(const QString &text)
{
    // The replacement of each ASCII character that needs one.
    static const std::array<QLatin1StringView, 128> replacements = [] {
        std::array<QLatin1StringView, 128> table {};
        table[u'{'] = QLatin1StringView("\\textbraceleft{}");
        table[u'}'] = QLatin1StringView("\\textbraceright{}");
        table[u'\\'] = QLatin1StringView("\\textbackslash{}");
        table[u'~'] = QLatin1StringView("\\textasciitilde{}");
        table[u'^'] = QLatin1StringView("\\textasciicircum{}");
        table[u'%'] = QLatin1StringView("\\%");
        table[u'&'] = QLatin1StringView("\\&");
        table[u'$'] = QLatin1StringView("\\$");
        table[u'#'] = QLatin1StringView("\\#");
        table[u'_'] = QLatin1StringView("\\_");
        return table;
    }();

    // Sized first and filled in place: exports escape megabytes of text.
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = begin + text.size();
    qsizetype size = text.size();
    for (const char16_t *p = begin; p != end; ++p) {
        if (*p < 128 && !replacements[*p].isNull())
            size += replacements[*p].size() - 1;
    }
    if (size == text.size())
        return text;
    QString out(size, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (const char16_t *p = begin; p != end; ++p) {
        if (*p < 128 && !replacements[*p].isNull()) {
            for (const char ch : replacements[*p])
                *dst++ = char16_t(ch);
        } else {
            *dst++ = *p;
        }
    }
    return out;
}

QString ascii_key_part(const QString &text)
{
    QString spelt;
    for (const char32_t c : text.toUcs4()) {
        const QString replacement = spelt_out(c);
        if (!replacement.isEmpty())
            spelt += replacement;
        else
            spelt += QString::fromUcs4(&c, 1);
    }
    QString out;
    for (const QChar c : spelt.normalized(QString::NormalizationForm_KD)) {
        const char16_t u = c.toLower().unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            out += QChar(u);
    }
    return out;
}

QStringList citation_keys(const QList<ExportEntry> &entries)
{
    QStringList keys;
    keys.reserve(entries.size());
    QHash<QString, QList<qsizetype>> by_key;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ExportEntry &entry = entries.at(i);
        QString base = entry.authors.isEmpty() ? QString() : ascii_key_part(entry.authors.constFirst().family);
        if (base.isEmpty())
            base = QStringLiteral("anon");
        base += year_digits(entry.year.isEmpty() ? entry.date : entry.year);
        keys.append(base);
        by_key[base].append(i);
    }

    // Entries in the order of their record ids (then table order), so that
    // the letters of a clash follow the ids.
    QList<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
        [&entries](qsizetype a, qsizetype b) { return entries.at(a).id < entries.at(b).id; });

    QHash<QString, qsizetype> next_letter;
    QSet<QString> used;
    for (const qsizetype i : std::as_const(order)) {
        const QString base = keys.at(i);
        QString key = base;
        if (by_key.value(base).size() > 1)
            key = base + clash_suffix(next_letter[base]++);
        // A surname may itself end in what looks like a suffix ("smitha"):
        // walk on until the key is free.
        while (used.contains(key))
            key = base + clash_suffix(next_letter[base]++);
        used.insert(key);
        keys[i] = key;
    }
    return keys;
}

QString entry_text(const ExportEntry &entry, const QString &key)
{
    QStringList fields;
    add(fields, "author", author_list(entry.authors, entry.authors_et_al));
    add(fields, "title", protected_title(entry.title));
    add(fields, "journal", escape(entry.journal));
    // biber refuses a year that is not a number; a range or a month is a date.
    add(fields, "year", entry.year);
    add(fields, "date", entry.date);
    add(fields, "volume", escape(entry.volume));
    add(fields, "number", escape(entry.issue));
    if (!entry.first_page.isEmpty()) {
        add(fields, "pages",
            escape(entry.first_page) + (entry.last_page.isEmpty() ? QString() : u"--"_s + escape(entry.last_page)));
    }
    if (!entry.doi.isEmpty()) {
        QString doi = doi_field(entry.doi);
        if (!braces_balance(doi)) {
            // As a resolver address writes them.
            doi.replace(u'{', QStringLiteral("%7B"));
            doi.replace(u'}', QStringLiteral("%7D"));
        }
        add(fields, "doi", doi);
    }
    // The resolver address, unless it needs percent escapes (a DOI with
    // spaces, angle brackets, "#" or non-ASCII letters): "%" in a url field
    // is either wrong for biber and the url package (as "\\%") or ends the
    // line for LaTeX without them; the doi field identifies the work anyway.
    if (!entry.url.contains(u'%'))
        add(fields, "url", entry.url);
    add(fields, "abstract", escape(entry.abstract));
    // The review lines go where standard styles do not print them.
    QStringList notes;
    for (const auto &[label, value] : entry.notes)
        notes.append(escape(label + QStringLiteral(": ") + value));
    add(fields, "annote", notes.join(u'\n'));
    add(fields, "keywords", keyword_list(entry.keywords));
    if (!entry.pdf_file.isEmpty()) {
        if (braces_balance(entry.pdf_file))
            add(fields, "file", entry.pdf_file);
        else
            log::warning("BibTeX export: PDF path of record %s left out (unbalanced braces)", {entry.id});
    }
    return QStringLiteral("@article{") + key + QStringLiteral(",\n") + fields.join(QStringLiteral(",\n"))
        + QStringLiteral("\n}\n");
}

QByteArray to_bibtex(const QList<JournalReview> &records, const PdfLinkResolver &resolve)
{
    QList<ExportEntry> entries;
    entries.reserve(records.size());
    for (const JournalReview &record : records)
        entries.append(export_entry_from_record(record, resolve));
    const QStringList keys = citation_keys(entries);
    QString text;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += u'\n';
        text += entry_text(entries.at(i), keys.at(i));
    }
    return text.toUtf8();
}

void write_bibtex_file(const QString &path, const QList<JournalReview> &records, const PdfLinkResolver &resolve)
{
    write_data_file(path, to_bibtex(records, resolve));
}

} // namespace pelorin::bibtex
