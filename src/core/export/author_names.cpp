/*
 * Parses a free-text author field into person and organisation names plus an et-al flag.
 * read_author_names normalises the text, strips affiliations and footnote marks, and cuts it at an
 * et-al phrase. It also notes whether the field is all capitals, which changes how initials are
 * recognised. It then splits on semicolons and on "and" or "&". read_piece splits each part at
 * commas, decides whether the names are written surname first, and pairs surname and given tokens,
 * handing single names to full_name.
 */
#include "export/author_names.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace pelorin {

namespace {

// Words that make a name an organisation's (compared case-folded, without
// trailing punctuation).
const QSet<QString> &corporate_words()
{
    // Stored lower-case; is_corporate compares case-folded words against these, so "UNIVERSITY"
    // and "University," both match.
    static const QSet<QString> words {QStringLiteral("organization"), QStringLiteral("organisation"),
        QStringLiteral("association"), QStringLiteral("institute"), QStringLiteral("institut"),
        QStringLiteral("university"), QStringLiteral("council"), QStringLiteral("committee"), QStringLiteral("group"),
        QStringLiteral("society"), QStringLiteral("agency"), QStringLiteral("department"), QStringLiteral("ministry"),
        QStringLiteral("foundation"), QStringLiteral("consortium"), QStringLiteral("collaboration"),
        QStringLiteral("center"), QStringLiteral("centre"), QStringLiteral("office"), QStringLiteral("commission"),
        QStringLiteral("board"), QStringLiteral("bank"), QStringLiteral("network"), QStringLiteral("federation"),
        QStringLiteral("union"), QStringLiteral("inc"), QStringLiteral("ltd"), QStringLiteral("corporation"),
        QStringLiteral("company"), QStringLiteral("team"), QStringLiteral("project"), QStringLiteral("programme"),
        QStringLiteral("authority"), QStringLiteral("administration"), QStringLiteral("bureau"),
        QStringLiteral("panel"), QStringLiteral("alliance"), QStringLiteral("forum"), QStringLiteral("initiative"),
        QStringLiteral("nations"), QStringLiteral("service"), QStringLiteral("services")};
    return words;
}

QStringList words_of(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.split(space, Qt::SkipEmptyParts);
}

bool is_corporate(const QString &name)
{
    for (QString word : words_of(name)) {
        // Trailing punctuation goes, so "Inc." matches "inc"; a word with no letter at its end
        // shrinks to empty and matches nothing.
        while (!word.isEmpty() && !word.back().isLetter())
            word.chop(1);
        if (corporate_words().contains(word.toCaseFolded()))
            return true;
    }
    return false;
}

bool is_suffix(const QString &word)
{
    // Whole-token match only: "Jr." and "III" are suffixes, but "Junior" is not.
    static const QRegularExpression suffix(QStringLiteral("^(?:[Jj]r\\.?|[Ss]r\\.?|JR\\.?|SR\\.?|II|III|IV)$"));
    return suffix.match(word).hasMatch();
}

// "J.", "J.P.", "J.-P.", "Ch." and, unless the whole field is in capitals,
// undotted "J" or "JP".
bool is_initial_word(const QString &word, bool all_caps)
{
    static const QRegularExpression dotted(
        QStringLiteral("^(?:\\p{Lu}\\p{Ll}?\\.-?)+$"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression undotted(
        QStringLiteral("^\\p{Lu}{1,3}$"), QRegularExpression::UseUnicodePropertiesOption);
    // Example: "J.-P." is the unit "J." plus a hyphen followed by "P."; each unit is a capital, an
    // optional lower-case letter and a dot.
    if (dotted.match(word).hasMatch())
        return true;
    // In an all-capitals field a short surname such as "LEE" would look like undotted initials, so
    // only dotted forms count there.
    return !all_caps && undotted.match(word).hasMatch();
}

bool is_initials(const QString &token, bool all_caps)
{
    const QStringList words = words_of(token);
    if (words.isEmpty())
        return false;
    for (const QString &word : words) {
        if (!is_initial_word(word, all_caps))
            return false;
    }
    return true;
}

// One name written given names first ("Jane Smith", "Ludwig van Beethoven",
// "Martin Luther King Jr.") or surname first with undotted initials ("Smith JP").
PersonName full_name(const QString &token, bool all_caps)
{
    PersonName name;
    if (is_corporate(token)) {
        name.family = token;
        name.corporate = true;
        return name;
    }
    QStringList words = words_of(token);
    // A suffix is taken only when another word remains, so "Jr" alone becomes a family name.
    if (words.size() > 1 && is_suffix(words.back()))
        name.suffix = words.takeLast();
    if (words.size() == 1) {
        name.family = words.constFirst();
        return name;
    }
    // Example: "Smith JP" gives family "Smith" and given "JP"; "J. Smith" is not read this way
    // because its first word is also an initial.
    if (is_initial_word(words.back(), all_caps) && !is_initial_word(words.constFirst(), all_caps)) {
        name.given = words.takeLast();
        name.family = words.join(u' ');
        return name;
    }
    // The surname is the last word with the lower-case particles before it.
    qsizetype start = words.size() - 1;
    // start never goes below 1, so at least one word stays given. Example: "Ludwig van Beethoven"
    // moves start past "van", giving family "van Beethoven" and given "Ludwig".
    while (start > 1 && words.at(start - 1).at(0).isLower())
        --start;
    name.family = words.mid(start).join(u' ');
    name.given = words.mid(0, start).join(u' ');
    return name;
}

// The names of one comma-separated piece of the field.
void read_piece(const QString &piece, bool all_caps, QList<PersonName> &names)
{
    QStringList tokens;
    for (const QString &part : piece.split(u',')) {
        const QString token = part.trimmed();
        if (!token.isEmpty())
            tokens.append(token);
    }
    if (tokens.isEmpty())
        return;

    bool has_initials = false;
    bool all_multiword = true;
    for (const QString &token : std::as_const(tokens)) {
        if (is_suffix(token))
            continue;
        has_initials = has_initials || is_initials(token, all_caps);
        all_multiword = all_multiword && words_of(token).size() > 1;
    }
    // Surname-first order is assumed when there are several tokens and some are initials or single
    // words. Example: "Smith, J., Doe, A." is inverted; "Jane Smith, John Doe" is not, so it
    // yields two full names.
    const bool inverted = tokens.size() > 1 && (has_initials || !all_multiword);

    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens.at(i);
        if (is_suffix(token)) {
            // "Smith, J., Jr.": the suffix of the name before.
            if (!names.isEmpty() && names.back().suffix.isEmpty() && !names.back().corporate)
                names.back().suffix = token;
            continue;
        }
        if (!inverted || is_corporate(token)) {
            names.append(full_name(token, all_caps));
            continue;
        }
        // The next token becomes this one's given names if it is initials, or if either token is a
        // single word; suffixes and organisations never pair.
        const bool next_is_given = i + 1 < tokens.size() && !is_suffix(tokens.at(i + 1))
            && !is_corporate(tokens.at(i + 1))
            && (is_initials(tokens.at(i + 1), all_caps) || words_of(token).size() == 1
                || words_of(tokens.at(i + 1)).size() == 1);
        if (!next_is_given) {
            names.append(full_name(token, all_caps));
            continue;
        }
        PersonName name;
        name.family = token;
        // Consumes the given-name token, so the loop resumes after the pair.
        name.given = tokens.at(++i);
        names.append(name);
    }
}

} // namespace

AuthorList read_author_names(const QString &input)
{
    AuthorList list;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // NFC makes composed and decomposed accents compare alike; whitespace runs become single
    // spaces for the patterns below.
    QString text = input.normalized(QString::NormalizationForm_C);
    text.replace(space, QStringLiteral(" "));

    // A parenthesised affiliation, then affiliation marks right after a name.
    static const QRegularExpression affiliation(QStringLiteral("\\([^()]*\\)"));
    text.remove(affiliation);
    static const QRegularExpression marks(
        QStringLiteral("(?<=[\\p{L}.])[0-9*\\x{2020}\\x{2021}\\x{00A7}\\x{00B6}\\x{00B9}\\x{00B2}\\x{00B3}"
                       "\\x{2070}-\\x{2079}]+(?:,[0-9*\\x{2020}\\x{2021}\\x{00B9}\\x{00B2}\\x{00B3}\\x{2070}-"
                       "\\x{2079}]+)*"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Marks are digits, asterisks and the other listed symbols directly after a letter or dot,
    // possibly comma-separated, as in "Smith1,2"; digits elsewhere stay.
    text.remove(marks);

    static const QRegularExpression et_al(
        QStringLiteral("(?:\\bet\\.?\\s*al\\b\\.?|\\band\\s+others\\b).*$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch et_al_match = et_al.match(text);
    if (et_al_match.hasMatch()) {
        list.et_al = true;
        // Everything from the et-al phrase to the end of the field is dropped.
        text.truncate(et_al_match.capturedStart());
    }

    // Any lower-case letter clears the flag; a field with no letters counts as all capitals.
    bool all_caps = true;
    for (const QChar c : std::as_const(text)) {
        if (c.isLower()) {
            all_caps = false;
            break;
        }
    }

    static const QRegularExpression and_word(
        QStringLiteral("\\s+(?:and|&)\\s+|\\s*&\\s*"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &chunk : text.split(u';')) {
        const QString trimmed = chunk.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!trimmed.contains(u',') && is_corporate(trimmed)) {
            // "Research and Development Council" stays one name.
            list.names.append(full_name(trimmed, all_caps));
            continue;
        }
        // The pattern also splits at a bare "&" without spaces; empty parts are skipped.
        for (const QString &piece : trimmed.split(and_word, Qt::SkipEmptyParts))
            read_piece(piece, all_caps, list.names);
    }
    return list;
}

} // namespace pelorin
