// JSON values keep their keys in insertion order everywhere in the program.
#pragma once

#include <nlohmann/json.hpp>

namespace velmora {
using Json = nlohmann::ordered_json;
}
