/*
 * Reads a DOI and the volume, issue and pages from free reference text, and builds the doi.org
 * address of a DOI. read_doi finds the "10.<registrant>/" start with a pattern, extends it by hand
 * to white space or a double quote, cuts the query or fragment of address forms, and trims
 * trailing punctuation and unmatched closing brackets. read_reference_location first blanks out
 * addresses and DOIs so their digits are not taken for a volume or pages. It then tries two
 * positional patterns and falls back on labelled ones for each part still empty.
 */
#include "export/reference_parts.h"

#include <QRegularExpression>
#include <QUrl>

namespace pelorin {

namespace {

// Dashes that separate the two ends of a page range.
#define RANGE_DASH "[-\\x{2010}-\\x{2015}\\x{2212}]+"

qsizetype count_of(QStringView text, QChar c)
{
    return text.count(c);
}

} // namespace

QString read_doi(const QString &text)
{
    // The lookbehind rejects a start preceded by a word character or a dot, so the "10." inside
    // "110.1234/" or "v.10.1234/" is not taken.
    static const QRegularExpression start(
        QStringLiteral("(?<![\\w.])10\\.[0-9]{4,9}(?:\\.[0-9]+)*/"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = start.match(text);
    if (!match.hasMatch())
        return {};
    const qsizetype begin = match.capturedStart();
    qsizetype end = match.capturedEnd();
    // The suffix is scanned here rather than by the pattern, so brackets, "<", ">" and ";" stay
    // inside it; only white space or a double quote ends it.
    while (end < text.size() && !text.at(end).isSpace() && text.at(end) != u'"')
        ++end;

    // An address form: what precedes the DOI, back to the last space, holds "://"
    // ("https://doi.org/", "https://publisher.example/doi/full/").
    qsizetype word_start = begin;
    while (word_start > 0 && !text.at(word_start - 1).isSpace())
        --word_start;
    const bool in_address = QStringView(text).mid(word_start, begin - word_start).contains(u"://")
        || QStringView(text).mid(word_start, begin - word_start).startsWith(u"dx.doi.org/", Qt::CaseInsensitive)
        || QStringView(text).mid(word_start, begin - word_start).startsWith(u"doi.org/", Qt::CaseInsensitive);

    QString doi = text.mid(begin, end - begin);
    if (in_address) {
        // Only address forms lose "?…" and "#…"; a bare DOI keeps these characters.
        static const QRegularExpression query_or_fragment(QStringLiteral("[?#]"));
        const qsizetype cut = doi.indexOf(query_or_fragment);
        if (cut >= 0)
            doi.truncate(cut);
    }

    // Sentence punctuation after the DOI, and closing brackets without an
    // opening one inside it.
    const qsizetype prefix = match.capturedLength();
    // Trimming never reaches into the matched "10.NNNN/" start. Example: "10.1000/abc)." loses
    // ".", then ")" because it holds no "(", leaving "10.1000/abc"; "10.1000/a(b)" keeps its ")"
    // because the counts are equal.
    while (doi.size() > prefix) {
        const QChar last = doi.back();
        if (QStringView(u".,;:'`").contains(last)) {
            doi.chop(1);
            continue;
        }
        static const QString closers = QStringLiteral(")]}>");
        static const QString openers = QStringLiteral("([{<");
        const qsizetype which = closers.indexOf(last);
        if (which >= 0 && count_of(doi, openers.at(which)) < count_of(doi, last)) {
            doi.chop(1);
            continue;
        }
        break;
    }
    // A start with nothing left after the slash is no DOI.
    if (doi.size() <= prefix)
        return {};
    // Decoding comes after trimming, so a ")" decoded from "%29" is never trimmed as unmatched.
    if (in_address)
        doi = QUrl::fromPercentEncoding(doi.toUtf8());
    return doi;
}

QString doi_url(const QString &doi)
{
    return QStringLiteral("https://doi.org/")
        + QString::fromLatin1(QUrl::toPercentEncoding(doi, QByteArrayLiteral("/:;()@!$&'*+,=")));
}

ReferenceLocation read_reference_location(const QString &reference)
{
    ReferenceLocation location;
    // Addresses and DOIs hold numbers and brackets of their own.
    static const QRegularExpression identifiers(
        QStringLiteral("(?:[A-Za-z][A-Za-z0-9+.-]*://|doi:\\s*|(?<![\\w.])10\\.[0-9]{4,9}/)\\S*"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = reference;
    // Each identifier becomes a space rather than nothing, so the digits on either side cannot
    // join into one number.
    text.replace(identifiers, QStringLiteral(" "));

    // "Journal, 12(3), 100-200" and "Journal, 12(3): e1002".
    static const QRegularExpression volume_issue(
        QStringLiteral(",\\s*([0-9]{1,5})\\s*\\(\\s*([0-9A-Za-z][0-9A-Za-z./ -]{0,14}?)\\s*\\)"
                       "(?:\\s*[,:]\\s*(?:pp?\\.\\s*)?([A-Za-z]?[0-9]+[A-Za-z]?)(?:\\s*" RANGE_DASH
                       "\\s*([A-Za-z]?[0-9]+[A-Za-z]?)\\b)?)?"),
        QRegularExpression::UseUnicodePropertiesOption);
    // "Journal, 12, 100-200": a page range is needed to tell it from other numbers.
    static const QRegularExpression volume_pages(
        QStringLiteral(
            ",\\s*([0-9]{1,5})\\s*[,:]\\s*(?:pp?\\.\\s*)?([A-Za-z]?[0-9]+)\\s*" RANGE_DASH "\\s*([A-Za-z]?[0-9]+)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The form with an issue is tried first, with pages optional: "Journal, 12(3), 100–200" gives
    // volume 12, issue 3 and pages 100 to 200.
    QRegularExpressionMatch match = volume_issue.match(text);
    if (match.hasMatch()) {
        location.volume = match.captured(1);
        location.issue = match.captured(2);
        location.first_page = match.captured(3);
        location.last_page = match.captured(4);
    } else if ((match = volume_pages.match(text)).hasMatch()) {
        location.volume = match.captured(1);
        location.first_page = match.captured(2);
        location.last_page = match.captured(3);
    }

    // Labelled forms fill what is still missing.
    static const QRegularExpression volume_label(
        QStringLiteral("\\b(?:vol(?:ume)?\\.?)\\s*([0-9]+)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression issue_label(
        QStringLiteral("\\b(?:no|nr|iss(?:ue)?)\\.?\\s*([0-9]+)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pages_label(
        QStringLiteral("\\bpp?\\.\\s*([A-Za-z]?[0-9]+)(?:\\s*" RANGE_DASH "\\s*([A-Za-z]?[0-9]+))?"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Each labelled pattern fills only a part still empty, so the positional matches above take
    // precedence.
    if (location.volume.isEmpty() && (match = volume_label.match(text)).hasMatch())
        location.volume = match.captured(1);
    if (location.issue.isEmpty() && (match = issue_label.match(text)).hasMatch())
        location.issue = match.captured(1);
    if (location.first_page.isEmpty() && (match = pages_label.match(text)).hasMatch()) {
        location.first_page = match.captured(1);
        // A single "p. 7" leaves last_page empty, since the range group did not take part in the
        // match.
        location.last_page = match.captured(2);
    }
    return location;
}

#undef RANGE_DASH

} // namespace pelorin
