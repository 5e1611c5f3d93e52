/*
 * Checks that mshtaAlertArgument wraps a message in a javascript: URL that alerts it and closes
 * the window, escaping backslashes and single quotes and turning CR LF into \n so the text stays
 * inside the single-quoted string.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/mshta_text.h"

namespace kv::platform {
namespace {

TEST(MshtaAlertArgumentTest, EscapesForASingleQuotedScriptString) {
  struct Case {
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"", "javascript:alert('');close();"},
      {"it's C:\\dir\r\nnext 节点", "javascript:alert('it\\'s C:\\\\dir\\nnext 节点');close();"},
      // A closing quote followed by script must stay inside the string.
      {"');evil();('", "javascript:alert('\\');evil();(\\'');close();"},
      {"无法初始化界面组件（WebView2 运行时缺失）。\n\n请安装",
       "javascript:alert('无法初始化界面组件（WebView2 运行时缺失）。\\n\\n请安装');close();"},
      {"\\'", "javascript:alert('\\\\\\'');close();"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mshtaAlertArgument(c.message), c.expected) << c.message;
  }
}

}  // namespace
}  // namespace kv::platform
