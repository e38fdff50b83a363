#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

// Parsing JSON that comes from outside (the service's answers): nesting is
// bounded, so that nothing built from the value (copies, serialisation, the
// clean-up passes) can recurse deeper than that bound, and numbers that do
// not fit a double or a 64-bit integer keep their digits as text instead of
// failing or being rounded.
namespace pelorin::json_input {

// Arrays and objects nested deeper than this are refused.
inline constexpr int MAX_DEPTH = 100;

// The value nests deeper than MAX_DEPTH.
class NestingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The text with every number that would overflow a double (1e400) or is a
// whole number beyond 64 bits turned into a string of its digits. Throws
// NestingError when arrays and objects nest deeper than max_depth. Runs in one
// pass without recursion; text that is not JSON stays for the parser to
// reject.
std::string prepare(std::string_view text, int max_depth = MAX_DEPTH);

// prepare() and then nlohmann's parser. Throws NestingError or
// nlohmann::json::parse_error.
nlohmann::ordered_json parse(std::string_view text, int max_depth = MAX_DEPTH);

// Like parse(), but a discarded value instead of an exception.
nlohmann::ordered_json parse_or_discard(std::string_view text, int max_depth = MAX_DEPTH);

} // namespace pelorin::json_input
