#include "util/bounded_json.h"

#include <string>

namespace pelorin {

nlohmann::json parse_json_bounded(const char *begin, const char *end, int max_depth)
{
    using json = nlohmann::json;
    // The callback sees, at the start of each array or object, how many
    // containers enclose it; nlohmann's parser itself keeps its stack on the
    // heap, so the limit is what keeps the later recursive walks bounded.
    const json::parser_callback_t limit = [max_depth](int depth, json::parse_event_t event, json &) {
        if ((event == json::parse_event_t::array_start || event == json::parse_event_t::object_start)
            && depth >= max_depth)
            throw JsonTooDeepError("JSON nested deeper than " + std::to_string(max_depth) + " levels");
        return true;
    };
    return json::parse(begin, end, limit);
}

} // namespace pelorin
