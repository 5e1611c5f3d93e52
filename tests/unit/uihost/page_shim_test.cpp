/*
 * Checks that injectShim adds a script defining window.nativeCall, carrying the token and the
 * X-Uihost-Token header name as quoted strings, ahead of the page's own scripts.
 */
#include "page_shim.h"

#include <gtest/gtest.h>

namespace kv::uihost {
namespace {

TEST(InjectShim, RunsBeforeThePageScriptAndCarriesTheToken) {
  std::string page = "<!DOCTYPE html><html><head><title>t</title></head><body><script>page()</script></body></html>";
  std::string served = injectShim(page, "0123abcd");
  auto shim = served.find("window.nativeCall = function");
  ASSERT_NE(shim, std::string::npos);
  // The shim comes after the opening head tag and before page(), so it is defined by the time any
  // page script runs.
  EXPECT_LT(served.find("<head>"), shim);
  EXPECT_LT(shim, served.find("page()"));
  EXPECT_NE(served.find("'0123abcd'"), std::string::npos);
  EXPECT_NE(served.find("'X-Uihost-Token'"), std::string::npos);
}

TEST(InjectShim, DocumentWithoutHeadStillGetsIt) {
  std::string served = injectShim("<p>x</p>", "ff");
  // Without a head element the shim's script goes at the very start, and the original markup
  // follows unchanged.
  EXPECT_EQ(served.rfind("<script>", 0), 0U);
  EXPECT_NE(served.find("<p>x</p>"), std::string::npos);
}

}  // namespace
}  // namespace kv::uihost
