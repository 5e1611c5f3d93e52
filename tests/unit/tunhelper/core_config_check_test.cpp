/*
 * Feeds JSON core configurations to checkCoreConfig as a parameterized suite. Each labelled case
 * is either accepted, or refused with a message that contains the given text. The refused cases
 * cover log files, certificate and key files, fallbacks, socket paths in listen or dial addresses,
 * non-object or broken JSON, and nesting past a depth limit.
 */
#include "core_config_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/case_names.h"

namespace kv::tunhelper {
namespace {

using ::testing::HasSubstr;
using test::PrintTo;

// One labelled configuration and the result expected from checking it.
struct ConfigCase {
  const char* label;
  std::string config;
  const char* refusal;  // empty: accepted
};

class CoreConfigCheck : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(CoreConfigCheck, RefusesWhatWouldReachAFileAsRoot) {
  auto checked = checkCoreConfig(GetParam().config);
  // Wrapping the text in std::string lets an empty refusal stand for acceptance.
  if (std::string(GetParam().refusal).empty()) {
    // On an unexpected refusal the message is printed, showing which rule fired.
    EXPECT_TRUE(checked) << checked.error().message;
  } else {
    ASSERT_FALSE(checked) << GetParam().config;
    // A substring match, so each case pins only the part of the message that names the rule.
    EXPECT_THAT(checked.error().message, HasSubstr(GetParam().refusal));
  }
}

// Opens depth brackets and then closes them; nested(2) is "[[]]", an array nested two levels deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An empty log path and "access":"none" are accepted, while a path-like or non-text log value is
// refused. A depth of 100000 must be refused with the nesting message while 60 passes.
// test::ByLabel names each instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreConfigCheck,
    ::testing::Values(
        ConfigCase{"TheWindowsOwnShape",
                   R"({"log":{"loglevel":"warning","access":"none"},)"
                   R"("inbounds":[{"protocol":"socks","listen":"127.0.0.1","port":1080}],)"
                   R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"node.example","port":443}]},)"
                   R"("streamSettings":{"wsSettings":{"path":"/ws"}}}]})",
                   ""},
        ConfigCase{"EmptyLogFile", R"({"log":{"error":""}})", ""},
        ConfigCase{"AccessLogToAFile", R"({"log":{"access":"/etc/cron.d/x"}})", "日志只能写到控制台"},
        ConfigCase{"ErrorLogNotText", R"({"log":{"error":1}})", "日志只能写到控制台"},
        ConfigCase{"CertificateFromAFile",
                   R"({"outbounds":[{"streamSettings":{"tlsSettings":{"certificates":[{"certificateFile":"/etc/shadow"}]}}}]})",
                   "certificateFile"},
        ConfigCase{"KeyFromAFile", R"({"inbounds":[{"keyFile":"/root/key"}]})", "keyFile"},
        ConfigCase{"Fallbacks", R"({"inbounds":[{"settings":{"fallbacks":[{"dest":80}]}}]})", "fallbacks"},
        ConfigCase{"ListenOnASocketPath", R"({"inbounds":[{"listen":"/run/systemd/x.sock"}]})", "套接字路径"},
        ConfigCase{"ListenOnAnAbstractName", R"({"inbounds":[{"listen":"@kv"}]})", "套接字路径"},
        ConfigCase{"DialASocketPath", R"({"outbounds":[{"settings":{"address":"/run/docker.sock"}}]})",
                   "套接字路径"},
        ConfigCase{"NotAnObject", "[]", "不是 JSON 对象"},
        ConfigCase{"NotJson", "{", "不是 JSON 对象"},
        ConfigCase{"DeeplyNested", R"({"a":)" + nested(100000) + "}", "嵌套过深"},
        ConfigCase{"NestedJustEnough", R"({"a":)" + nested(60) + "}", ""}),
    test::ByLabel{});

}  // namespace
}  // namespace kv::tunhelper
