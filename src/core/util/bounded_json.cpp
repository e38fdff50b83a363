#include "util/bounded_json.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelorin {

namespace {

std::string too_deep_text(int max_depth)
{
    return "nesting deeper than " + std::to_string(max_depth) + " levels";
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_number_char(char c)
{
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
    return i == n;
}

// Compares two runs of decimal digits without leading zeros.
bool digits_greater(std::string_view a, std::string_view b)
{
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// The exponent's value, saturated far beyond any double.
long long exponent_value(const NumberParts &parts)
{
    long long exponent = 0;
    for (const char c : parts.exponent) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 1'000'000'000LL)
            break;
    }
    return parts.exponent_negative ? -exponent : exponent;
}

// The power of ten of the number's leading digit, saturated; used only to
// tell an overflow from an underflow.
long long magnitude(const NumberParts &parts)
{
    long long leading = static_cast<long long>(parts.integer.size()) - 1;
    if (parts.integer == "0") {
        leading = -1;
        for (const char c : parts.fraction) {
            if (c != '0')
                break;
            --leading;
        }
    }
    return leading + exponent_value(parts);
}

// True for a number that a double or a 64-bit integer cannot hold: a whole
// number beyond the 64-bit range, or any number that overflows a double.
bool out_of_range(std::string_view token, const NumberParts &parts)
{
    if (parts.fraction.empty() && !parts.has_exponent) {
        return digits_greater(parts.integer,
            parts.negative ? std::string_view("9223372036854775808") : std::string_view("18446744073709551615"));
    }
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    return error == std::errc::result_out_of_range && magnitude(parts) > 0;
}

// The digits of a number written with a fraction or an exponent whose value
// is whole ("2020.0" -> "2020", "-1.5e1" -> "-15"), or an empty string when
// it is not whole. The number must fit a double, which bounds the digits.
std::string whole_digits(const NumberParts &parts)
{
    std::string digits;
    digits.reserve(parts.integer.size() + parts.fraction.size());
    digits.append(parts.integer);
    digits.append(parts.fraction);
    const auto first = std::find_if(digits.begin(), digits.end(), [](char c) { return c != '0'; });
    if (first == digits.end())
        return "0";
    // The decimal point's place in digits once the exponent is applied.
    const long long point = static_cast<long long>(parts.integer.size()) + exponent_value(parts);
    if (point <= first - digits.begin())
        return {}; // a fraction below one
    if (point > static_cast<long long>(digits.size()) + 400)
        return {}; // cannot fit a double; the overflow rule decides
    if (point < static_cast<long long>(digits.size())) {
        if (std::any_of(digits.begin() + point, digits.end(), [](char c) { return c != '0'; }))
            return {};
        digits.resize(static_cast<std::size_t>(point));
    } else {
        digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
    }
    digits.erase(0, static_cast<std::size_t>(first - digits.begin()));
    return parts.negative ? "-" + digits : digits;
}

// Appends one number token to out, by the rules.
void append_number(std::string &out, std::string_view token, const bounded_json::NumberRules &rules)
{
    NumberParts parts;
    if (!split_number(token, parts)) {
        out.append(token); // not a number: the parser refuses it
        return;
    }
    if (out_of_range(token, parts)) {
        out += '"';
        out.append(token);
        out += '"';
        return;
    }
    if (rules.whole_decimals_as_integers && (!parts.fraction.empty() || parts.has_exponent)) {
        const std::string whole = whole_digits(parts);
        if (!whole.empty()) {
            append_number(out, whole, {});
            return;
        }
    }
    out.append(token);
}

// Builds an ordered_json value from nlohmann's SAX events. Keys are found
// through a hash per open object, so that an object with many keys is built
// in linear time (the ordered map's own look-up is a linear search).
class OrderedBuilder
{
public:
    using Json = nlohmann::ordered_json;

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return put(Json(value)) != nullptr; }
    bool string(Json::string_t &value) { return put(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t &value) { return put(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) { return open(Json(Json::value_t::object)); }
    bool key(Json::string_t &value)
    {
        m_stack.back().key = std::move(value);
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json(Json::value_t::array)); }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    template<class Exception> bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        throw error;
    }

    Json take() { return std::move(m_root); }

private:
    struct Frame
    {
        Json *container;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;
    };

    Json *put(Json &&value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Frame &frame = m_stack.back();
        if (frame.container->is_array()) {
            auto &array = frame.container->get_ref<Json::array_t &>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto &object = frame.container->get_ref<Json::object_t &>();
        const auto [at, added] = frame.index.try_emplace(frame.key, object.size());
        if (!added) {
            auto existing = object.begin() + static_cast<std::ptrdiff_t>(at->second);
            existing->second = std::move(value);
            return &existing->second;
        }
        object.emplace_back(std::move(frame.key), std::move(value));
        return &object.back().second;
    }

    bool open(Json &&container)
    {
        Json *placed = put(std::move(container));
        m_stack.push_back({placed, {}, {}});
        return true;
    }

    Json m_root;
    std::vector<Frame> m_stack;
};

} // namespace

nlohmann::json parse_json_bounded(const char *begin, const char *end, int max_depth)
{
    using json = nlohmann::json;
    // The callback sees, at the start of each array or object, how many
    // containers enclose it; nlohmann's parser itself keeps its stack on the
    // heap, so the limit is what keeps the later recursive walks bounded.
    const json::parser_callback_t limit = [max_depth](int depth, json::parse_event_t event, json &) {
        if ((event == json::parse_event_t::array_start || event == json::parse_event_t::object_start)
            && depth >= max_depth)
            throw JsonTooDeepError(too_deep_text(max_depth));
        return true;
    };
    return json::parse(begin, end, limit);
}

namespace bounded_json {

std::string keep_number_digits(std::string_view text, int max_depth, NumberRules rules)
{
    std::string out;
    out.reserve(text.size() + 16);
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < n) {
                if (text[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (text[j++] == '"')
                    break;
            }
            j = std::min(j, n);
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > max_depth)
                throw JsonTooDeepError(too_deep_text(max_depth) + " at byte " + std::to_string(i));
        } else if (c == ']' || c == '}') {
            if (depth > 0)
                --depth;
        } else if (c == '-' || is_digit(c)) {
            std::size_t j = i;
            while (j < n && is_number_char(text[j]))
                ++j;
            append_number(out, text.substr(i, j - i), rules);
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

nlohmann::ordered_json parse_keeping_digits(std::string_view text, int max_depth, NumberRules rules)
{
    const std::string prepared = keep_number_digits(text, max_depth, rules);
    OrderedBuilder builder;
    nlohmann::ordered_json::sax_parse(prepared, &builder);
    return builder.take();
}

nlohmann::ordered_json parse_keeping_digits_or_discard(std::string_view text, int max_depth, NumberRules rules)
{
    try {
        return parse_keeping_digits(text, max_depth, rules);
    } catch (const JsonTooDeepError &) {
    } catch (const nlohmann::json::exception &) {
    }
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
}

QString string_text(const std::string &utf8)
{
    if (utf8.size() < 3 || utf8.compare(0, 3, "\xEF\xBB\xBF") != 0)
        return QString::fromStdString(utf8);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

} // namespace bounded_json

} // namespace pelorin
