#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

// Parsing JSON that comes from outside with bounded nesting, so that nothing
// built from the value (copies, serialisation, recursive walks) can recurse
// deeper than that bound. Every parse here runs in time linear in the text.
namespace pelorin {

// The nesting allowed for each kind of input.
// Files of the data folder (saved searches and the like).
inline constexpr int DATA_FILE_JSON_DEPTH = 256;
// Answers of the language-model service, and the JSON inside them.
inline constexpr int ANSWER_JSON_DEPTH = 100;
// JSON held in a stored field value, read by the evidence views.
inline constexpr int FIELD_VALUE_JSON_DEPTH = 200;

// JSON text whose arrays and objects nest deeper than the allowed depth.
class JsonTooDeepError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses JSON text in one linear pass without recursion. Arrays and objects
// may nest at most max_depth levels (a top-level array is one level); deeper
// input throws JsonTooDeepError as soon as the limit is crossed, before the
// rest is read. Malformed text throws nlohmann::json::parse_error.
nlohmann::json parse_json_bounded(const char *begin, const char *end, int max_depth = DATA_FILE_JSON_DEPTH);

namespace bounded_json {

struct NumberRules
{
    // A number written with a fraction or an exponent whose value is whole
    // ("2020.0", "2.02e3") is read as that whole number.
    bool whole_decimals_as_integers = false;
};

// The text with every number that would overflow a double (1e400) or is a
// whole number beyond 64 bits turned into a string of its digits (and, by
// the rules, whole decimals written as their digits). Throws JsonTooDeepError
// when arrays and objects nest deeper than max_depth. Runs in one pass
// without recursion; text that is not JSON stays for the parser to reject.
std::string keep_number_digits(std::string_view text, int max_depth, NumberRules rules = {});

// keep_number_digits() and then a parse that keeps the keys of each object
// in their order. A key given twice keeps its first place and its last
// value. Linear in the text however many keys an object has. Throws
// JsonTooDeepError or nlohmann::json::parse_error.
nlohmann::ordered_json parse_keeping_digits(std::string_view text, int max_depth, NumberRules rules = {});

// Like parse_keeping_digits(), but a discarded value instead of an exception.
nlohmann::ordered_json parse_keeping_digits_or_discard(std::string_view text, int max_depth, NumberRules rules = {});

// The text of a JSON string exactly as sent: every code point kept, a
// leading U+FEFF included (QString::fromStdString would drop it).
QString string_text(const std::string &utf8);

} // namespace bounded_json

} // namespace pelorin
