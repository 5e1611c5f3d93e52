// The checks the stand-in applies to a configuration before it runs it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testcore {

// Every problem found, one text each; empty when the document is usable.
std::vector<std::string> checkConfig(const nlohmann::json& document);

}  // namespace testcore
