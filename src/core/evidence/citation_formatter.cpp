#include "evidence/citation_formatter.h"

#include <QRegularExpression>

namespace pelorin {

namespace {

const QRegularExpression &parenthesised_group_re()
{
    static const QRegularExpression re(QStringLiteral("\\s*\\(.*?\\)"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &conjunction_re()
{
    static const QRegularExpression re(
        QStringLiteral("\\s*&\\s*|\\s+and\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &whitespace_run_re()
{
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Up to three capital initials, each optionally followed by a dot, separated
// by spaces or hyphens: "J.", "J. K.", "JK", "J.-P.".
const QRegularExpression &initials_re()
{
    static const QRegularExpression re(
        QStringLiteral("^\\p{Lu}(?:\\.?[\\s-]*\\p{Lu}){0,2}\\.?$"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool is_initials(const QString &part)
{
    return initials_re().match(part).hasMatch();
}

QStringList words_of(const QString &part)
{
    return part.split(whitespace_run_re(), Qt::SkipEmptyParts);
}

// One full name: the surname is its last word, or, when the name ends in
// initials ("Smith JK"), the words before them; the rest is the given names.
std::optional<AuthorName> author_of_full_name(const QString &part)
{
    const QStringList words = words_of(part);
    if (words.isEmpty())
        return std::nullopt;
    if (words.size() > 1 && is_initials(words.constLast()) && !is_initials(words.constFirst()))
        return AuthorName {words.mid(0, words.size() - 1).join(u' '), words.constLast()};
    return AuthorName {words.constLast(), words.mid(0, words.size() - 1).join(u' ')};
}

// Reads a comma-separated list in either shape: "Surname, Initials, ..." or
// "Given Surname, Given Surname, ...", also mixed. A part is taken as the
// given names of the part before it when it is initials or a single word
// ("Smith, J.", "van der Berg, Anna"); a part of several words that are not
// initials is a full name of its own.
QList<AuthorName> authors_of_comma_list(const QString &text)
{
    QStringList parts;
    for (const QString &raw : text.split(u',')) {
        const QString part = raw.trimmed();
        if (!part.isEmpty())
            parts.append(part);
    }
    QList<AuthorName> authors;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (i + 1 < parts.size()) {
            const QString &next = parts.at(i + 1);
            const bool next_is_given = is_initials(next) || words_of(next).size() == 1;
            if (next_is_given) {
                authors.append(AuthorName {part, next});
                ++i;
                continue;
            }
        }
        if (std::optional<AuthorName> author = author_of_full_name(part))
            authors.append(*std::move(author));
    }
    return authors;
}

} // namespace

QString clean_authors(const QString &authors_raw)
{
    QString cleaned = authors_raw;
    cleaned.replace(parenthesised_group_re(), QString());
    return cleaned.trimmed();
}

QList<AuthorName> extract_authors(const QString &authors_clean)
{
    if (authors_clean.trimmed().isEmpty())
        return {};
    if (!authors_clean.contains(u'&') && !authors_clean.contains(QStringLiteral(" and ")))
        return authors_of_comma_list(authors_clean);

    // Each piece between the conjunctions is read as a comma list of its own,
    // so that "Smith, J., Chen, L., & Rossi, M." keeps all three authors.
    QList<AuthorName> authors;
    for (const QString &piece : authors_clean.split(conjunction_re())) {
        if (!piece.trimmed().isEmpty())
            authors.append(authors_of_comma_list(piece));
    }
    return authors;
}

QStringList extract_author_lastnames(const QString &authors_clean)
{
    QStringList surnames;
    for (const AuthorName &author : extract_authors(authors_clean))
        surnames.append(author.family);
    return surnames;
}

QString format_intext_citation(
    const QString &style, const QString &authors_raw, const QString &year, std::optional<qint64> article_id)
{
    const QStringList surnames = extract_author_lastnames(clean_authors(authors_raw));
    if (surnames.isEmpty())
        return u'(' + year + u')';
    if (style == u"Vancouver")
        return u'[' + (article_id ? QString::number(*article_id) : QStringLiteral("#")) + u']';

    const QString &a = surnames.at(0);
    const qsizetype n = surnames.size();
    if (style == u"Harvard") {
        if (n == 1)
            return u'(' + a + QStringLiteral(", ") + year + u')';
        if (n == 2)
            return u'(' + a + QStringLiteral(" and ") + surnames.at(1) + QStringLiteral(", ") + year + u')';
        return u'(' + a + QStringLiteral(" et al., ") + year + u')';
    }
    if (style == u"Chicago") {
        if (n == 1)
            return u'(' + a + u' ' + year + u')';
        if (n == 2)
            return u'(' + a + QStringLiteral(" and ") + surnames.at(1) + u' ' + year + u')';
        return u'(' + a + QStringLiteral(" et al. ") + year + u')';
    }
    if (n == 1)
        return u'(' + a + QStringLiteral(", ") + year + u')';
    if (n == 2)
        return u'(' + a + QStringLiteral(" & ") + surnames.at(1) + QStringLiteral(", ") + year + u')';
    return u'(' + a + QStringLiteral(" et al., ") + year + u')';
}

} // namespace pelorin
