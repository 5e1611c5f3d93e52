// Comparing configuration pieces the way the core reads them: member order is ignored,
// but an integer never equals a number with a fraction.
#pragma once

#include <gmock/gmock.h>

#include <string>

#include <nlohmann/json.hpp>

#include "coreconfig/json.h"

namespace kv::coreconfig::testing_support {

// Members sorted, numbers in their own kind: 443 and 443.0 print differently.
inline std::string canonicalJson(const nlohmann::json& value) { return value.dump(1); }
inline std::string canonicalJson(const Json& value) {
  return canonicalJson(nlohmann::json(value));
}

MATCHER_P(JsonEq, expected, "is the JSON value " + canonicalJson(Json(expected))) {
  const std::string actual = canonicalJson(Json(arg));
  if (actual == canonicalJson(Json(expected))) return true;
  *result_listener << "which is " << actual;
  return false;
}

}  // namespace kv::coreconfig::testing_support
