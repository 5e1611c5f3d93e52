/*
 * Checks the rules for the order of CoreStatus calls. A failure after readiness keeps ready set
 * and clears busy. A progress message leaves a recorded error in place. A later markCoreReady
 * clears the error and sets the ready message.
 */
#include <gtest/gtest.h>

#include "core/core_status.h"

namespace kv::core {
namespace {

TEST(CoreStatus, FailureAfterReadinessKeepsReadyAndReadinessClearsTheError) {
  CoreStatus status;
  status.beginPreparing();
  auto busy = status.snapshot();
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.message, "正在准备内核组件…");

  status.markCoreReady();
  status.markCoreFailed("下载内核组件失败：HTTP 404");
  auto failed = status.snapshot();
  EXPECT_TRUE(failed.ready);
  EXPECT_FALSE(failed.busy);
  EXPECT_EQ(failed.message, "内核组件准备失败");
  EXPECT_EQ(failed.error, "下载内核组件失败：HTTP 404");

  status.setCorePrep("正在解压内核组件…");
  EXPECT_EQ(status.snapshot().error, "下载内核组件失败：HTTP 404");

  status.markCoreReady();
  auto ready = status.snapshot();
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.error, "");
  EXPECT_EQ(ready.message, "内核已就绪");
}

}  // namespace
}  // namespace kv::core
