#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace pelorin {

// Nesting far beyond anything the application writes or reads, and shallow
// enough for the recursive walks (serialisation, comparison) that follow a parse.
inline constexpr int MAX_JSON_DEPTH = 256;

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
nlohmann::json parse_json_bounded(const char *begin, const char *end, int max_depth = MAX_JSON_DEPTH);

} // namespace pelorin
