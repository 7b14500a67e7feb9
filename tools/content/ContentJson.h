// The JSON type of the content tool's descriptions and dumps. Keys keep
// their order, so fields appear in declaration order.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orrery {

using ContentJson = nlohmann::ordered_json;

}  // namespace orrery
