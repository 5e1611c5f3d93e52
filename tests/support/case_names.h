// Table-driven cases named after their `label` member, in test names and listings.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kv::test {

// The name generator of INSTANTIATE_TEST_SUITE_P.
struct ByLabel {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.label;
  }
};

// Shows a case by its label rather than as raw bytes; bring it into the cases' own
// namespace with `using test::PrintTo;` so GoogleTest finds it.
template <class Case>
  requires requires(const Case& c) { c.label; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

}  // namespace kv::test
