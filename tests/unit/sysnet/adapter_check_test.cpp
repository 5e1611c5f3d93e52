/*
 * Checks the message built from detected conflicts: a fixed text when there are none, otherwise
 * each program named once (mihomo folds into Clash) followed by every adapter as a bracketed name
 * / description pair.
 */
#include <gtest/gtest.h>

#include "sysnet/adapter_check.h"

namespace kv::sysnet {
namespace {

TEST(AdapterCheck, MessageNamesProgramsThenAdapters) {
  EXPECT_EQ(adapterCheckMessage({}), "未检测到其它虚拟网卡");
  EXPECT_EQ(adapterCheckMessage({{"Clash", "Meta Tunnel"}, {"ProtonVPN", "ProtonVPN TUN"}, {"mihomo", "Wintun"}}),
            "检测到其它虚拟网卡：Clash、ProtonVPN [Clash / Meta Tunnel] [ProtonVPN / ProtonVPN TUN] [mihomo / Wintun]");
}

}  // namespace
}  // namespace kv::sysnet
