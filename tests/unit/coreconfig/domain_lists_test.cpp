/*
 * Checks the four built-in domain lists. It pins their fixed sizes, and requires every entry to be
 * a bare lower-case domain with no repeats and no entry covering another in the same list. Foreign
 * and domestic lists must never overlap. The DoH list must be the core foreign list followed by
 * two .cn entries. covers and isBareDomain are the test's own rules for those checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "coreconfig/domain_lists.h"

namespace kv::coreconfig {
namespace {

// A list paired with a label for failure messages.
struct NamedList {
  const char* name;
  std::span<const std::string_view> domains;
};

std::vector<NamedList> allLists() {
  return {{"foreign core", foreignCoreDomains()},
          {"foreign extra", foreignExtraDomains()},
          {"domestic", domesticDomains()},
          {"dns", dohDomains()}};
}

// "a.b" covers "a.b" and "x.a.b" once written as "domain:a.b".
bool covers(std::string_view outer, std::string_view inner) {
  // Worked case: covers("a.b", "x.a.b") is true because the character before the suffix is a dot.
  // covers("a.b", "xa.b") is false because that character is 'x'.
  return inner == outer ||
         (inner.size() > outer.size() && inner.ends_with(outer) &&
          inner[inner.size() - outer.size() - 1] == '.');
}

bool isBareDomain(std::string_view domain) {
  if (domain.starts_with("www.") || domain.find('.') == std::string_view::npos) return false;
  std::size_t labelStart = 0;
  // When no dot is left, dot becomes size and labelStart becomes size+1, which ends the loop. A
  // trailing dot leaves labelStart equal to size, so the empty last label is refused.
  while (labelStart <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', labelStart), domain.size());
    const std::string_view label = domain.substr(labelStart, dot - labelStart);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    labelStart = dot + 1;
  }
  return true;
}

TEST(DomainLists, HaveTheirFixedSizes) {
  EXPECT_EQ(foreignCoreDomains().size(), 35U);
  EXPECT_EQ(foreignExtraDomains().size(), 39U);
  EXPECT_EQ(domesticDomains().size(), 47U);
  EXPECT_EQ(dohDomains().size(), 37U);
}

TEST(DomainLists, EntriesAreBareLowerCaseDomainsWithoutRepeatsOrNesting) {
  for (const NamedList& list : allLists()) {
    std::set<std::string_view> seen;
    for (std::string_view domain : list.domains) {
      EXPECT_TRUE(isBareDomain(domain)) << list.name << ": " << domain;
      EXPECT_TRUE(seen.insert(domain).second) << list.name << " repeats " << domain;
      // Each pair is checked in both directions, since every entry also takes the outer role.
      for (std::string_view other : list.domains) {
        if (other != domain) {
          EXPECT_FALSE(covers(other, domain)) << list.name << ": " << other << " covers " << domain;
        }
      }
    }
  }
}

TEST(DomainLists, ForeignAndDomesticNeverCoverEachOther) {
  std::vector<std::string_view> foreign(foreignCoreDomains().begin(), foreignCoreDomains().end());
  foreign.insert(foreign.end(), foreignExtraDomains().begin(), foreignExtraDomains().end());
  // DoH entries count as foreign for this check.
  foreign.insert(foreign.end(), dohDomains().begin(), dohDomains().end());
  for (std::string_view a : foreign) {
    for (std::string_view c : domesticDomains()) {
      EXPECT_FALSE(covers(a, c) || covers(c, a)) << a << " / " << c;
    }
  }
  // The core and extra foreign lists must not overlap each other either.
  for (std::string_view a : foreignCoreDomains()) {
    for (std::string_view b : foreignExtraDomains()) {
      EXPECT_FALSE(covers(a, b) || covers(b, a)) << a << " / " << b;
    }
  }
}

TEST(DomainLists, DnsListIsTheCoreForeignListPlusTwoMainlandMirrors) {
  const auto dns = dohDomains();
  const auto core = foreignCoreDomains();
  ASSERT_EQ(dns.size(), core.size() + 2);
  // std::equal checks that the core list is the DoH list's prefix, in the same order.
  EXPECT_TRUE(std::equal(core.begin(), core.end(), dns.begin()));
  EXPECT_THAT(std::vector<std::string_view>(dns.begin() + core.size(), dns.end()),
              testing::Each(testing::EndsWith(".cn")));
}

}  // namespace
}  // namespace kv::coreconfig
