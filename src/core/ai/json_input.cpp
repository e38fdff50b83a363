/*
 * Rewrites JSON text in one forward scan before nlohmann's parser sees it. String literals are
 * copied untouched, brackets are counted against a depth limit, and each run of number characters
 * is checked; a run that would not fit is wrapped in quotes so the parser reads it as a string.
 * split_number checks a token against the JSON number grammar and magnitude estimates its power of
 * ten. out_of_range combines these with std::from_chars to reach a verdict. parse lets every
 * failure throw, while parse_or_discard turns both the depth error and parser errors into a
 * discarded value.
 */
#include "ai/json_input.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace pelorin::json_input {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_number_char(char c)
{
    // The set is wider than the number grammar, so a malformed run such as "1-2" is taken whole as
    // one token. split_number then rejects it, and the run is copied unchanged for the parser to
    // refuse.
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A JSON number token split into its parts; false when the token does not
// follow the JSON number grammar.
struct NumberParts
{
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
    bool has_exponent = false;
    bool exponent_negative = false;
    std::string_view exponent;
};

// Walks the token left to right in grammar order: sign, integer, fraction, exponent. For example,
// "-0.5e+3" gives negative, integer "0", fraction "5" and exponent "3". The tokens "+1", "012",
// "1." and "1e" all fail. Fields filled before a failure keep their values.
bool split_number(std::string_view token, NumberParts &parts)
{
    std::size_t i = 0;
    const std::size_t n = token.size();
    if (i < n && token[i] == '-') {
        parts.negative = true;
        ++i;
    }
    const std::size_t intStart = i;
    while (i < n && is_digit(token[i]))
        ++i;
    parts.integer = token.substr(intStart, i - intStart);
    // JSON forbids leading zeros, so "0" passes but "012" does not.
    if (parts.integer.empty() || (parts.integer.size() > 1 && parts.integer.front() == '0'))
        return false;
    if (i < n && token[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < n && is_digit(token[i]))
            ++i;
        parts.fraction = token.substr(fracStart, i - fracStart);
        if (parts.fraction.empty())
            return false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        parts.has_exponent = true;
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-'))
            parts.exponent_negative = token[i++] == '-';
        const std::size_t expStart = i;
        while (i < n && is_digit(token[i]))
            ++i;
        parts.exponent = token.substr(expStart, i - expStart);
        if (parts.exponent.empty())
            return false;
    }
    // Any character left over makes the token invalid, such as the second '.' in "1.2.3".
    return i == n;
}

// Compares two runs of decimal digits without leading zeros.
bool digits_greater(std::string_view a, std::string_view b)
{
    // Without leading zeros a longer run is larger ("100" over "99"). For runs of equal length,
    // string order matches numeric order ("123" below "124").
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// The power of ten of the number's leading digit, saturated; used only to
// tell an overflow from an underflow.
long long magnitude(const NumberParts &parts)
{
    // Accumulation stops once past 1e9, so an exponent with thousands of digits cannot overflow
    // long long; from there only its sign matters.
    long long exponent = 0;
    for (const char c : parts.exponent) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 1'000'000'000LL)
            break;
    }
    if (parts.exponent_negative)
        exponent = -exponent;
    // For integer "123" the leading digit sits at 10^2.
    long long leading = static_cast<long long>(parts.integer.size()) - 1;
    // For "0.005" the count starts at -1 and drops once per leading zero of the fraction, giving
    // -3; "0.005e4" then yields 1.
    if (parts.integer == "0") {
        leading = -1;
        for (const char c : parts.fraction) {
            if (c != '0')
                break;
            --leading;
        }
    }
    return leading + exponent;
}

// True for a number that a double or a 64-bit integer cannot hold: a whole
// number beyond the 64-bit range, or any number that overflows a double.
bool out_of_range(std::string_view token)
{
    NumberParts parts;
    if (!split_number(token, parts))
        return false;
    // A whole number is compared with the magnitude of the 64-bit signed minimum when negative and
    // with the unsigned maximum otherwise. So "18446744073709551616" is quoted while
    // "18446744073709551615" stays a number.
    if (parts.fraction.empty() && !parts.has_exponent) {
        return digits_greater(parts.integer,
            parts.negative ? std::string_view("9223372036854775808") : std::string_view("18446744073709551615"));
    }
    double value = 0;
    // from_chars reports result_out_of_range for both overflow and underflow, and it accepts the
    // leading '-'.
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    // The positive-magnitude test quotes an overflow such as "1e400" (magnitude 400). An underflow
    // such as "1e-400" (magnitude -400) stays a number.
    return error == std::errc::result_out_of_range && magnitude(parts) > 0;
}

} // namespace

// The output differs from the input only by the quotes added around out-of-range numbers; reserve
// leaves room for a few of them.
std::string prepare(std::string_view text, int max_depth)
{
    std::string out;
    out.reserve(text.size() + 16);
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        // A string literal is copied verbatim, so brackets and digits inside strings are neither
        // counted nor quoted.
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < n) {
                // Skipping two bytes steps over the escaped character, so \" does not end the
                // string.
                if (text[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (text[j++] == '"')
                    break;
            }
            // An unterminated string or a trailing backslash can push j past n; clamping copies
            // the rest of the text and ends the scan.
            j = std::min(j, n);
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[' || c == '{') {
            // With max_depth 100, the 101st unclosed bracket throws. The reported byte is the
            // offset into the input text.
            if (++depth > max_depth)
                throw NestingError(
                    "nesting deeper than " + std::to_string(max_depth) + " levels at byte " + std::to_string(i));
        } else if (c == ']' || c == '}') {
            // An unmatched closer does not push depth below zero; the parser rejects it later.
            if (depth > 0)
                --depth;
        } else if (c == '-' || is_digit(c)) {
            std::size_t j = i;
            while (j < n && is_number_char(text[j]))
                ++j;
            const std::string_view token = text.substr(i, j - i);
            // For example, [1e400] becomes ["1e400"].
            if (out_of_range(token)) {
                out += '"';
                out.append(token);
                out += '"';
            } else {
                out.append(token);
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

nlohmann::ordered_json parse(std::string_view text, int max_depth)
{
    return nlohmann::ordered_json::parse(prepare(text, max_depth));
}

// Only NestingError is caught here.
nlohmann::ordered_json parse_or_discard(std::string_view text, int max_depth)
{
    std::string prepared;
    try {
        prepared = prepare(text, max_depth);
    } catch (const NestingError &) {
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    }
    // With exceptions turned off, nlohmann returns a discarded value for malformed text instead of
    // throwing parse_error.
    return nlohmann::ordered_json::parse(prepared, nullptr, false);
}

} // namespace pelorin::json_input
