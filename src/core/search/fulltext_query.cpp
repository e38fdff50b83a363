/*
 * Turns the user's full-text search text into an FTS5 MATCH string in two stages. tokenize splits
 * the text into terms, operators, brackets and commas, then drops every comma outside a NEAR( )
 * bracket. Parser is a recursive descent over those tokens, one method per precedence level (OR,
 * then AND, then NOT, then NEAR), and each level returns its own FTS5 text. Any rule broken in
 * either stage throws ParseError, and only parse_fulltext_query catches it, turning its message
 * into the returned error. fulltext_filter_query is a separate, looser path that never fails.
 */
#include "search/fulltext_query.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace pelorin::search {

namespace {

// NearGroup is a NEAR written right before an opening bracket. Comma tokens survive tokenize only
// inside NEAR( ).
enum class Kind { Term, And, Or, Not, Near, Open, Close, NearGroup, Comma };

struct Token
{
    Kind kind = Kind::Term;
    QString text; // the term's words (Term) or the operator as typed
    bool phrase = false; // typed in quotation marks
    bool prefix = false; // followed by *
    // Stays -1 for every token but Near, which gets DEFAULT_NEAR or the number after NEAR/.
    int distance = -1; // NEAR/n
};

Token token(Kind kind, const QString &text, bool phrase = false)
{
    Token t;
    t.kind = kind;
    t.text = text;
    t.phrase = phrase;
    return t;
}

// Thrown from tokenize and Parser at the first problem found. Its message is what the user sees.
struct ParseError
{
    QString message;
};

constexpr int DEFAULT_NEAR = 10;

// Doubling each quotation mark keeps the term one FTS5 string: a"b becomes "a""b".
QString quoted(const QString &words)
{
    QString escaped = words;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool has_letter_or_digit(const QString &text)
{
    for (const QChar c : text) {
        // A surrogate code unit counts as a letter, so any character outside the basic plane is
        // accepted without checking its category.
        if (c.isLetterOrNumber() || c.isSurrogate())
            return true;
    }
    return false;
}

QString term_fts(const Token &term)
{
    // A prefix is written after the closing quote: engag* becomes "engag" *.
    return quoted(term.text) + (term.prefix ? QStringLiteral(" *") : QString());
}

bool is_space(QChar c)
{
    return c.isSpace();
}

// Splits the text into tokens. Quotation marks and brackets end a word.
QList<Token> tokenize(const QString &text)
{
    QList<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (c == u'(') {
            tokens.append(token(Kind::Open, QStringLiteral("(")));
            ++i;
            continue;
        }
        if (c == u')') {
            tokens.append(token(Kind::Close, QStringLiteral(")")));
            ++i;
            continue;
        }
        if (c == u',') {
            tokens.append(token(Kind::Comma, QStringLiteral(",")));
            ++i;
            continue;
        }
        // The straight mark and both curly marks are interchangeable, so a phrase opened with one
        // may be closed with either of the others.
        if (c == u'"' || c == u'\u201C' || c == u'\u201D') {
            qsizetype end = i + 1;
            while (end < n && text.at(end) != u'"' && text.at(end) != u'\u201C' && text.at(end) != u'\u201D')
                ++end;
            if (end >= n)
                throw ParseError {QStringLiteral("A quotation mark is not closed: put a second \" after the phrase.")};
            // simplified collapses the inner white space, so "  trust   me " searches for the
            // phrase trust me.
            Token term = token(Kind::Term, text.mid(i + 1, end - i - 1).simplified(), true);
            i = end + 1;
            // A * right after the closing quote turns the whole phrase into a prefix phrase.
            if (i < n && text.at(i) == u'*') {
                term.prefix = true;
                ++i;
            }
            if (!has_letter_or_digit(term.text))
                throw ParseError {QStringLiteral("The quotation marks hold no word to search for.")};
            tokens.append(term);
            continue;
        }
        qsizetype end = i;
        // A word also ends at any quotation mark, so abc"def" gives the term abc and then the
        // phrase def.
        while (end < n && !is_space(text.at(end)) && text.at(end) != u'(' && text.at(end) != u')'
            && text.at(end) != u',' && text.at(end) != u'"' && text.at(end) != u'\u201C' && text.at(end) != u'\u201D')
            ++end;
        QString word = text.mid(i, end - i);
        i = end;

        // Operators are recognised only in capitals, so a lowercase and or or is searched as a
        // word.
        if (word == u"AND") {
            tokens.append(token(Kind::And, word));
            continue;
        }
        if (word == u"OR") {
            tokens.append(token(Kind::Or, word));
            continue;
        }
        if (word == u"NOT") {
            tokens.append(token(Kind::Not, word));
            continue;
        }
        // Only NEAR with no space before its bracket is a group. NEAR (a b) becomes a Near
        // followed by Open, which the parser rejects.
        if (word == u"NEAR" && i < n && text.at(i) == u'(') {
            tokens.append(token(Kind::NearGroup, word));
            continue;
        }
        if (word == u"NEAR" || word.startsWith(QStringLiteral("NEAR/"))) {
            Token near = token(Kind::Near, word);
            near.distance = DEFAULT_NEAR;
            // NEAR/ with nothing after it fails toInt and throws, and so does NEAR/x. NEAR/5 gives
            // 5. NEARBY is an ordinary term because it does not start with NEAR/.
            if (word.size() > 4) {
                bool ok = false;
                near.distance = word.mid(5).toInt(&ok);
                if (!ok || near.distance < 0)
                    throw ParseError {QStringLiteral("The distance after NEAR/ must be a whole number, as in: "
                                                     "trust NEAR/5 leadership.")};
            }
            tokens.append(near);
            continue;
        }
        Token term = token(Kind::Term, word);
        // Only the last * is removed. ** leaves a * in the text and throws below, and a lone *
        // leaves an empty prefix and throws too.
        if (word.endsWith(u'*')) {
            term.prefix = true;
            term.text.chop(1);
        }
        if (term.text.contains(u'*'))
            throw ParseError {QStringLiteral("A * can only end a word, as in: engag* (finds engage, "
                                             "engagement, engaged).")};
        if (term.text.isEmpty() && term.prefix)
            throw ParseError {QStringLiteral("A * must follow the start of a word, as in: engag*.")};
        // Punctuation on its own ("-", "&") holds nothing to search for.
        if (!has_letter_or_digit(term.text))
            continue;
        tokens.append(term);
    }

    // A comma separates the distance inside NEAR( ); anywhere else it is
    // punctuation between words and goes.
    QList<Token> kept;
    // Works as a stack that is popped on each close. An unmatched ) just leaves it empty, and the
    // parser reports the bracket later.
    QList<bool> groups; // for each open bracket: whether it opened NEAR( )
    bool nearNext = false;
    for (const Token &token : std::as_const(tokens)) {
        if (token.kind == Kind::Open) {
            // nearNext describes the token before this one, so only a bracket right after NEAR is
            // marked as a NEAR group.
            groups.append(nearNext);
        } else if (token.kind == Kind::Close) {
            if (!groups.isEmpty())
                groups.removeLast();
        } else if (token.kind == Kind::Comma && (groups.isEmpty() || !groups.last())) {
            continue;
        }
        nearNext = token.kind == Kind::NearGroup;
        kept.append(token);
    }
    return kept;
}

// Consumes m_tokens from m_pos forward. Each parse_ method advances m_pos past what it used and
// returns FTS5 text. No brackets are added around the parts, so the output relies on FTS5 ranking
// NOT above AND and AND above OR, which is the same order as here.
class Parser
{
public:
    explicit Parser(QList<Token> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    // After parse_or returns, any token that is left over was one no rule could place, such as a
    // stray ), a NEAR after a bracket, or an operator with nothing before it.
    QString parse()
    {
        if (m_tokens.isEmpty())
            throw ParseError {QStringLiteral("Type a word or a phrase to search for.")};
        QString expression = parse_or();
        if (const Token *left = peek()) {
            if (left->kind == Kind::Close)
                throw ParseError {QStringLiteral("A closing bracket ) has no opening bracket before it.")};
            if (left->kind == Kind::Near)
                throw ParseError {QStringLiteral("NEAR joins words or quoted phrases, not brackets.")};
            throw ParseError {needs_both_sides(left->text)};
        }
        return expression;
    }

private:
    const Token *peek() const { return m_pos < m_tokens.size() ? &m_tokens.at(m_pos) : nullptr; }

    static QString needs_both_sides(const QString &op)
    {
        return QStringLiteral("%1 needs a word or phrase on each side, as in: trust %1 loyalty.").arg(op);
    }

    // The tokens that can begin an operand. parse_and also uses this to detect two operands side
    // by side, which mean AND.
    bool starts_operand(const Token *t) const
    {
        return t && (t->kind == Kind::Term || t->kind == Kind::Open || t->kind == Kind::NearGroup);
    }

    // Called after the operator is consumed, so peek sees the token that must begin its right-hand
    // side.
    void operand_required(const Token &op) const
    {
        const Token *next = peek();
        if (!starts_operand(next)) {
            if (op.kind == Kind::Not)
                throw ParseError {QStringLiteral("NOT needs a word or phrase on each side, as in: trust NOT "
                                                 "social (pages with trust but without social).")};
            throw ParseError {needs_both_sides(op.text)};
        }
    }

    // The lowest level: a OR b c parses as "a" OR ("b" AND "c") in effect, because the right side
    // is a whole parse_and.
    QString parse_or()
    {
        QString left = parse_and();
        while (const Token *t = peek()) {
            if (t->kind != Kind::Or)
                break;
            const Token op = *t;
            ++m_pos;
            operand_required(op);
            left = left + QStringLiteral(" OR ") + parse_and();
        }
        return left;
    }

    // An And token is consumed, but an operand that simply follows is not. trust loyalty emits
    // "trust" AND "loyalty", exactly as trust AND loyalty does.
    QString parse_and()
    {
        QString left = parse_not();
        while (const Token *t = peek()) {
            if (t->kind == Kind::And) {
                const Token op = *t;
                ++m_pos;
                operand_required(op);
            } else if (!starts_operand(t)) {
                break;
            }
            left = left + QStringLiteral(" AND ") + parse_not();
        }
        return left;
    }

    QString parse_not()
    {
        QString left = parse_near();
        while (const Token *t = peek()) {
            if (t->kind != Kind::Not)
                break;
            const Token op = *t;
            ++m_pos;
            operand_required(op);
            left = left + QStringLiteral(" NOT ") + parse_near();
        }
        return left;
    }

    // Collects a chain of terms joined by Near. a NEAR/5 b NEAR/3 c gives NEAR("a" "b" "c", 3),
    // taking the smallest distance. A bare NEAR counts as 10, so a NEAR b NEAR/20 c gives 10.
    QString parse_near()
    {
        const Token *first = peek();
        if (!first)
            throw ParseError {QStringLiteral("The query ends where a word or phrase should follow.")};
        if (first->kind == Kind::Near)
            throw ParseError {needs_both_sides(first->text)};
        // A bracket or NEAR( group is passed on to parse_primary. Operators reaching here are
        // rejected there.
        if (first->kind != Kind::Term)
            return parse_primary();
        QList<Token> terms {*first};
        ++m_pos;
        int distance = -1;
        while (const Token *t = peek()) {
            if (t->kind != Kind::Near)
                break;
            const Token op = *t;
            ++m_pos;
            const Token *next = peek();
            // Both sides of NEAR must be plain terms. A bracket gets its own message, and anything
            // else gets the both-sides message.
            if (!next || next->kind != Kind::Term)
                throw ParseError {next && starts_operand(next)
                        ? QStringLiteral("NEAR joins words or quoted phrases, not brackets.")
                        : needs_both_sides(op.text)};
            terms.append(*next);
            ++m_pos;
            distance = distance < 0 ? op.distance : std::min(distance, op.distance);
        }
        if (terms.size() == 1)
            return term_fts(terms.first());
        return near_fts(terms, distance);
    }

    // Joins the terms with spaces inside FTS5's NEAR: NEAR("trust" "lead" *, 5).
    static QString near_fts(const QList<Token> &terms, int distance)
    {
        QStringList parts;
        for (const Token &term : terms)
            parts.append(term_fts(term));
        return QStringLiteral("NEAR(%1, %2)").arg(parts.join(QLatin1Char(' '))).arg(distance);
    }

    // Reached only with a non-null token, because parse_near throws at the end of input.
    QString parse_primary()
    {
        const Token *t = peek();
        if (t->kind == Kind::Open) {
            ++m_pos;
            const Token *inside = peek();
            if (inside && inside->kind == Kind::Close)
                throw ParseError {QStringLiteral("The brackets hold nothing to search for.")};
            if (!inside)
                throw ParseError {QStringLiteral("A bracket ( is not closed: put a ) after what it groups.")};
            // Catches an operator right after the bracket, as in ( OR trust ).
            if (!starts_operand(inside))
                throw ParseError {needs_both_sides(inside->text)};
            const QString expression = parse_or();
            const Token *close = peek();
            if (!close || close->kind != Kind::Close)
                throw ParseError {QStringLiteral("A bracket ( is not closed: put a ) after what it groups.")};
            ++m_pos;
            return QLatin1Char('(') + expression + QLatin1Char(')');
        }
        if (t->kind == Kind::NearGroup) {
            ++m_pos;
            return parse_near_group();
        }
        if (t->kind == Kind::Close)
            throw ParseError {QStringLiteral("A closing bracket ) has no opening bracket before it.")};
        // An And, Or, Not or Comma in an operand position, as in OR trust at the very start.
        throw ParseError {needs_both_sides(t->text)};
    }

    // NEAR(a b "c d", 5): two or more terms, then optionally a comma and the
    // distance, then the closing bracket.
    QString parse_near_group()
    {
        const QString usage = QStringLiteral("NEAR( ) needs two or more words or phrases and may end with a "
                                             "distance, as in: NEAR(trust leadership, 5).");
        Q_ASSERT(peek() && peek()->kind == Kind::Open);
        ++m_pos;
        QList<Token> terms;
        int distance = DEFAULT_NEAR;
        for (;;) {
            const Token *t = peek();
            if (!t)
                throw ParseError {QStringLiteral("A bracket ( is not closed: put a ) after what it groups.")};
            ++m_pos;
            if (t->kind == Kind::Close)
                break;
            if (t->kind == Kind::Comma) {
                const Token *number = peek();
                bool ok = false;
                // The distance must be a plain unquoted term with no *. "5" or 5* is rejected, and
                // so is a negative number.
                if (number && number->kind == Kind::Term && !number->phrase && !number->prefix)
                    distance = number->text.toInt(&ok);
                if (!ok || distance < 0)
                    throw ParseError {usage};
                ++m_pos;
                const Token *close = peek();
                if (!close || close->kind != Kind::Close)
                    throw ParseError {usage};
                // The next pass of the loop consumes the ) that was just checked and leaves the
                // loop, so no term can follow the distance.
                continue;
            }
            if (t->kind != Kind::Term)
                throw ParseError {usage};
            terms.append(*t);
        }
        // NEAR(trust) and NEAR(, 5) both fail here.
        if (terms.size() < 2)
            throw ParseError {usage};
        return near_fts(terms, distance);
    }

    QList<Token> m_tokens;
    qsizetype m_pos = 0;
};

} // namespace

// On any ParseError the FTS5 text is empty and error holds the message, so ok() is false.
FulltextQuery parse_fulltext_query(const QString &text)
{
    try {
        Parser parser(tokenize(text));
        return FulltextQuery {parser.parse(), QString()};
    } catch (const ParseError &e) {
        return FulltextQuery {QString(), e.message};
    }
}

QString fulltext_filter_query(const QString &text)
{
    QStringList words;
    // Splitting on quotation marks and * as well as space keeps the user from forming phrases or
    // prefixes here. Words that are only punctuation are dropped.
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("[\\s\"*]+")), Qt::SkipEmptyParts)) {
        if (has_letter_or_digit(word))
            words.append(word);
    }
    if (words.isEmpty())
        return QString();
    // trust lead gives "trust lead" *, while trust le gives "trust le" with no prefix.
    const bool prefix = words.last().size() >= 3;
    return quoted(words.join(QLatin1Char(' '))) + (prefix ? QStringLiteral(" *") : QString());
}

} // namespace pelorin::search
