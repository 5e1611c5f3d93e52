// The two helpers every Windows source leans on: text conversion for the wide API
// and the owner of a kernel handle.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "../../platform/windows/handle.h"
#include "../../platform/windows/wide_text.h"

namespace kv::platform::win {
namespace {

TEST(WideText, ConvertsBothWaysAndRefusesBrokenUtf8Whole) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"plain", "Global\\KelvoraVPNClient", L"Global\\KelvoraVPNClient"},
      {"Chinese", "Kelvora\xe8\x8a\x82\xe7\x82\xb9VPN", L"Kelvora\u8282\u70b9VPN"},
      {"outside the basic plane", "\xf0\x9f\x9b\xa1", std::wstring{wchar_t(0xd83d), wchar_t(0xdee1)}},
      {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    EXPECT_EQ(toWide(item.utf8), item.wide);
    EXPECT_EQ(toUtf8(item.wide), item.utf8);
  }
  // Half a name would open the wrong object, so broken input gives nothing at all.
  EXPECT_EQ(toWide("ok\xe8\x8a"), L"");
  EXPECT_EQ(toWide("\xff"), L"");
}

bool isOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(UniqueHandle, ClosesExactlyOnceAndMovesOwnership) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    UniqueHandle first(raw);
    EXPECT_TRUE(first.valid());
    UniqueHandle second(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(second.get(), raw);
    UniqueHandle third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(kept, nullptr);
  {
    UniqueHandle owner(kept);
    EXPECT_EQ(owner.release(), kept);
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(isOpen(kept));
  UniqueHandle replaced(kept);
  replaced.reset();
  EXPECT_FALSE(isOpen(kept));
}

TEST(UniqueHandle, TheFailureValuesOfTheApiHoldNothing) {
  for (HANDLE empty : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    UniqueHandle handle(empty);
    EXPECT_FALSE(handle.valid());
    EXPECT_FALSE(static_cast<bool>(handle));
  }
}

}  // namespace
}  // namespace kv::platform::win
