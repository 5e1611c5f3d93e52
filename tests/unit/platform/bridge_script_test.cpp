// The WebView2 bridge's text, byte for byte: what the page's script is, how replies
// are quoted and how the page's frames are taken apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge_script.h"

namespace kv::platform::bridge {
namespace {

TEST(BridgeReply, QuotesOnlyWhatJsonRequires) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  // The control case is built in pieces because constructing from a literal stops at the first
  // NUL; the explicit length 7 and the appended '\0' put a real zero byte before z.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"quotes and backslashes", R"(say "hi" \ C:\dir\)", R"("say \"hi\" \\ C:\\dir\\")"},
      {"control bytes", std::string("a\nb\r\t\x01\x1f", 7) + std::string(1, '\0') + "z",
       R"("a\u000ab\u000d\u0009\u0001\u001f\u0000z")"},
      {"delete is not a control byte here", "\x7f", "\"\x7f\""},
      // Line and paragraph separators are legal inside JSON strings and pass unchanged.
      {"line and paragraph separators", "a\u2028b\u2029c", "\"a\u2028b\u2029c\""},
      {"Chinese text", "连接已断开，请重试。", "\"连接已断开，请重试。\""},
      // Bytes that are not UTF-8 are copied; the conversion to UTF-16 deals with them.
      {"invalid UTF-8", "\xff\xc3(\xe4\xb8", "\"\xff\xc3(\xe4\xb8\""},
      {"a slash stays", "</script>", R"("</script>")"},
  };
  for (const auto& item : cases) {
    // Starting from a non-empty string checks that the function appends to out instead of
    // replacing it.
    std::string out = "prefix:";
    appendJsonString(out, item.text);
    EXPECT_EQ(out, "prefix:" + item.expected) << item.label;
  }
}

// The result is itself JSON text but is quoted again as a string, which the script's listener
// needs, since a non-string result settles with an empty string; empty arguments still produce all
// three keys.
TEST(BridgeReply, NamesTheCallItSettles) {
  EXPECT_EQ(replyMessage("nativeCall", "k3x.12", R"({"ok":true,"msg":"已连接"})"),
            R"({"name":"nativeCall","id":"k3x.12","result":"{\"ok\":true,\"msg\":\"已连接\"}"})");
  EXPECT_EQ(replyMessage("", "", ""), R"({"name":"","id":"","result":""})");
}

// Each call's id is a random per-page prefix plus a counter, and its resolver waits in pending
// until a message with the same name and id arrives. Arguments go out as length-prefixed frames
// whose lengths are JavaScript string lengths in UTF-16 units, matching what splitFrames counts.
TEST(BridgeScript, IsTheScriptThePageExpects) {
  const std::string expected = R"JS((function () {
  var host = window.chrome && window.chrome.webview;
  if (!host) return;
  var name = "nativeCall";
  var pending = new Map();
  var prefix = Math.random().toString(36).slice(2) + '.';
  var next = 0;
  var frame = function (parts) {
    return parts.map(function (part) { return part.length + ':' + part; }).join('');
  };
  host.addEventListener('message', function (event) {
    var reply = event.data;
    if (!reply || reply.name !== name || typeof reply.id !== 'string') return;
    var settle = pending.get(reply.id);
    if (!settle) return;
    pending.delete(reply.id);
    settle(typeof reply.result === 'string' ? reply.result : '');
  });
  window[name] = function (method, args) {
    return new Promise(function (resolve) {
      var id = prefix + (++next);
      pending.set(id, resolve);
      host.postMessage(frame([name, id, String(method), args === undefined ? '' : String(args)]));
    });
  };
})();
)JS";
  EXPECT_EQ(bridgeScript("nativeCall"), expected);
}

TEST(BridgeScript, ANameCannotBreakOutOfItsString) {
  std::string script = bridgeScript("a\";alert(1);//\n");
  EXPECT_NE(script.find(R"(  var name = "a\";alert(1);//\u000a";)"), std::string::npos) << script;
}

// splitFrames reads exactly count frames, each a decimal length, a colon and that many UTF-16
// units, so colons inside a field are plain data. It gives nullopt for leftover text, too few
// fields, a length past the end, an empty or non-digit length, or a ten-digit length, while nine
// digits, even zero-padded, are accepted. An empty message with count 0 yields an empty vector.
TEST(BridgeFrames, SplitOnlyWellFormedMessages) {
  using Fields = std::vector<std::wstring>;
  struct Case {
    const char* label;
    std::wstring message;
    std::size_t count;
    std::optional<Fields> expected;
  };
  const Case cases[] = {
      {"four fields", L"10:nativeCall3:a.16:status0:", 4, Fields{L"nativeCall", L"a.1", L"status", L""}},
      {"separators inside a field", L"3:a:b5:1:2:3", 2, Fields{L"a:b", L"1:2:3"}},
      {"lengths count UTF-16 units", L"4:连接已断", 1, Fields{L"连接已断"}},
      {"text left over", L"1:ab", 1, std::nullopt},
      {"too few fields", L"1:a", 2, std::nullopt},
      {"length past the end", L"5:abc", 1, std::nullopt},
      {"no length", L":abc", 1, std::nullopt},
      {"not a number", L"1x:a", 1, std::nullopt},
      {"ten digits are too many", L"0000000001:a", 1, std::nullopt},
      {"nine digits are enough", L"000000001:a", 1, Fields{L"a"}},
      {"no colon", L"12", 1, std::nullopt},
      {"nothing wanted from nothing", L"", 0, Fields{}},
  };
  for (const auto& item : cases) {
    // Comparing the optionals checks both whether parsing succeeded and, when it did, every field.
    EXPECT_EQ(splitFrames(item.message, item.count), item.expected) << item.label;
  }
}

}  // namespace
}  // namespace kv::platform::bridge
