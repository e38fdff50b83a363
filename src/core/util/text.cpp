/*
 * Unicode text helpers built on ICU and Qt. Full case folding and lower-casing go through ICU,
 * with one retry when the first buffer is too short. Offsets convert between UTF-16 units and code
 * points without splitting surrogate pairs. Trimming, splitting and collapsing share one
 * white-space set, and HTML escaping and a byte-substring search with an SSE2 path complete the
 * set. The functions keep no state; the only shared object is a regular expression built on first
 * use.
 */
#include "util/text.h"

#include <QRegularExpression>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Defined when the target offers SSE2 intrinsics; without them contains_bytes falls back to
// std::string_view::find.
#define PELORIN_HAVE_SSE2 1
#endif

namespace pelorin::text {

QString full_casefold(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Full folding may grow the text (ß -> ss); three times is ample.
    std::vector<UChar> buffer(static_cast<size_t>(text.size()) * 3 + 8);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strFoldCase(buffer.data(), static_cast<int32_t>(buffer.size()),
        reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    // ICU returns the length it needs even when the buffer overflowed, so a single retry with that
    // length plus one unit fits the result.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<size_t>(length) + 1);
        status = U_ZERO_ERROR;
        length = u_strFoldCase(buffer.data(), static_cast<int32_t>(buffer.size()),
            reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT,
            &status);
    }
    // On any other ICU error the caller still gets a string, folded by Qt one unit at a time.
    if (U_FAILURE(status))
        return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar *>(buffer.data()), length);
}

QString full_lowercase(const QString &text)
{
    bool ascii = true;
    bool has_upper = false;
    for (const QChar c : text) {
        // Any unit at or above 0x80 ends the scan and sends the whole text through ICU; has_upper
        // only matters when the scan ran to the end.
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
        has_upper = has_upper || (c >= u'A' && c <= u'Z');
    }
    if (ascii) {
        // All-lowercase ASCII comes back as the same string, with nothing built.
        if (!has_upper)
            return text;
        QString out(text.size(), Qt::Uninitialized);
        QChar *dst = out.data();
        for (const QChar c : text)
            *dst++ = (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 0x20) : c;
        return out;
    }
    // Lower-casing grows a text by at most a factor of three (U+0130 -> 2 units).
    std::vector<UChar> buffer(static_cast<size_t>(text.size()) * 3 + 8);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale string selects ICU's root rules, so no language-specific mappings apply.
    int32_t length = u_strToLower(buffer.data(), static_cast<int32_t>(buffer.size()),
        reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<size_t>(length) + 1);
        status = U_ZERO_ERROR;
        length = u_strToLower(buffer.data(), static_cast<int32_t>(buffer.size()),
            reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()), "", &status);
    }
    if (U_FAILURE(status))
        return text.toLower();
    return QString(reinterpret_cast<const QChar *>(buffer.data()), length);
}

QString normalise_search_text(const QString &value)
{
    // QString::simplified decides white space by QChar::isSpace, not by is_white_space below.
    return full_lowercase(value.simplified());
}

QString escape_html(QStringView text)
{
    QString out;
    // An extra eighth is reserved for entities; text with more special characters makes the string
    // grow further.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1StringView("&amp;");
            break;
        case u'<':
            out += QLatin1StringView("&lt;");
            break;
        case u'>':
            out += QLatin1StringView("&gt;");
            break;
        case u'"':
            out += QLatin1StringView("&quot;");
            break;
        case u'\'':
            out += QLatin1StringView("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

qsizetype full_lower_into(std::u16string_view text, char16_t *buffer, qsizetype capacity)
{
    static_assert(sizeof(UChar) == sizeof(char16_t));
    UErrorCode status = U_ZERO_ERROR;
    // A result longer than capacity gives an overflow error and so -1. An exact fit gives only a
    // warning, and the buffer then holds no terminating zero unit.
    const int32_t length = u_strToLower(reinterpret_cast<UChar *>(buffer), static_cast<int32_t>(capacity),
        reinterpret_cast<const UChar *>(text.data()), static_cast<int32_t>(text.size()), "", &status);
    if (U_FAILURE(status) || length > capacity)
        return -1;
    return length;
}

qsizetype code_point_count(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate followed by a low one counts once, and an unpaired surrogate counts on
        // its own: "a😀b" is 4 units and 3 code points.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

qsizetype utf16_index(QStringView text, qsizetype codePointIndex)
{
    qsizetype i = 0;
    qsizetype cp = 0;
    // The loop stops at the end, so a code-point index past the last one gives text.size(). In
    // "a😀b", code point 2 ('b') is unit 3.
    while (i < text.size() && cp < codePointIndex) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++i;
        ++cp;
    }
    return i;
}

qsizetype code_point_index(QStringView text, qsizetype utf16Index)
{
    // utf16Index is clamped to the length. An index between the halves of a pair counts the lone
    // high half: unit 2 of "a😀b" gives code point 2.
    return code_point_count(text.left(qMin(utf16Index, text.size())));
}

QString left_code_points(const QString &text, qsizetype n)
{
    if (n <= 0)
        return {};
    return text.left(utf16_index(text, n));
}

QString mid_code_points(const QString &text, qsizetype start, qsizetype n)
{
    // A start past the end gives from == text.size(), and the result is empty.
    const qsizetype from = utf16_index(text, start);
    if (n < 0)
        return text.mid(from);
    // n is counted within the rest of the text after from, so the end never passes text.size().
    const qsizetype to = from + utf16_index(QStringView(text).mid(from), n);
    return text.mid(from, to - from);
}

QString strip_chars(const QString &text, QStringView chars)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && chars.contains(text.at(begin)))
        ++begin;
    // Both ends stop at begin, so a text made only of chars becomes empty.
    while (end > begin && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool contains_bytes(QByteArrayView haystack, QByteArrayView needle)
{
    const auto n = static_cast<size_t>(haystack.size());
    const auto k = static_cast<size_t>(needle.size());
    const char *s = haystack.data();
    const char *p = needle.data();
    // An empty needle matches even an empty haystack; a one-byte needle goes to memchr.
    if (k == 0)
        return true;
    if (k > n)
        return false;
    if (k == 1)
        return std::memchr(s, p[0], n) != nullptr;
#ifdef PELORIN_HAVE_SSE2
    // Sixteen candidate positions at a time: a position is checked in full
    // only when both the first and the last byte of the needle match there,
    // which is rare even for common letters.
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i last = _mm_set1_epi8(p[k - 1]);
    size_t i = 0;
    // The bound keeps both 16-byte loads inside the haystack: the second reads up to s[i + k +
    // 14], and i + k - 1 + 16 <= n keeps that below n.
    for (; i + k - 1 + 16 <= n; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + k - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, atFirst), _mm_cmpeq_epi8(last, atLast))));
        while (mask != 0) {
            // Each set bit marks a candidate start i + bit whose first and last bytes already
            // match, so only the k - 2 bytes between are compared (none when k is 2).
            const auto bit = static_cast<size_t>(std::countr_zero(mask));
            if (std::memcmp(s + i + bit + 1, p + 1, k - 2) == 0)
                return true;
            // Clears the lowest set bit to move on to the next candidate.
            mask &= mask - 1;
        }
    }
    // Positions for which the vector loop could not load 16 bytes are checked one at a time; for a
    // short haystack this loop does all the work.
    for (; i + k <= n; ++i) {
        if (s[i] == p[0] && std::memcmp(s + i, p, k) == 0)
            return true;
    }
    return false;
#else
    return std::string_view(s, n).find(std::string_view(p, k)) != std::string_view::npos;
#endif
}

namespace {

// The characters that \s matches with Unicode properties, and those that
// QString::trimmed() removes.
bool is_white_space(char16_t c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // U+2000 to U+200A are the typographic spaces; U+200B, the zero-width space, falls outside
        // the range and is not white space here.
        return c >= 0x2000 && c <= 0x200A;
    }
}

const QRegularExpression &whitespace_run_re()
{
    // Built once on the first call; a function-local static is initialised only once, even when
    // threads race.
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

QString right_trimmed(const QString &text)
{
    qsizetype end = text.size();
    // Uses QChar::isSpace, whose set differs from is_white_space's.
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QString trim_whitespace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_white_space(text.at(begin).unicode()))
        ++begin;
    while (end > begin && is_white_space(text.at(end - 1).unicode()))
        --end;
    // When nothing was trimmed, the same string is returned and nothing new is built.
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

QStringList split_at_whitespace(const QString &text)
{
    QStringList words;
    qsizetype start = -1;
    // The loop runs one position past the end and counts it as white space, so a final word is
    // closed too: "  a b " gives "a" and "b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || is_white_space(text.at(i).unicode());
        if (space && start >= 0) {
            words.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words;
}

bool has_whitespace_to_collapse(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Printable ASCII other than space is skipped first, since it is most of any text.
        if (c > 0x20 && c < 0x7F)
            continue;
        // A single space is already in collapsed form; only two spaces in a row, or any other
        // white-space character such as a tab, need work.
        if (c == u' ') {
            if (i + 1 < text.size() && text.at(i + 1) == u' ')
                return true;
        } else if (is_white_space(c)) {
            return true;
        }
    }
    return false;
}

QString collapse_whitespace(const QString &text)
{
    if (!has_whitespace_to_collapse(text))
        return text;
    QString out = text;
    out.replace(whitespace_run_re(), QStringLiteral(" "));
    return out;
}

} // namespace pelorin::text
