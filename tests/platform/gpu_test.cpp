#include "platform/gpu.h"

#include <gtest/gtest.h>

namespace qedrin::platform {
namespace {

TEST(NvidiaSmiMemory, ReadsIdsAndMebibytes) {
  auto m = parse_nvidia_smi_memory("0x268410DE, 8192\n0x1B8010de , 16384\r\nbroken line\n0xZZ, 5\n0x1, x\n");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].vendor_id, 0x10DEu);
  EXPECT_EQ(m[0].device_id, 0x2684u);
  EXPECT_EQ(m[0].dedicated_bytes, 8192ull << 20);
  EXPECT_EQ(m[1].device_id, 0x1B80u);
  EXPECT_EQ(m[1].dedicated_bytes, 16384ull << 20);
  EXPECT_TRUE(parse_nvidia_smi_memory("").empty());
}

// Whatever the machine has (no loader, a software driver, a real card), the
// enumeration answers without crashing, and its heaps belong to listed adapters.
TEST(VulkanReport, EnumeratesWithoutADevice) {
  VulkanReport r = vulkan_report();
  for (const auto& m : r.memory) {
    bool listed = false;
    for (const auto& a : r.adapters) listed |= a.vendor_id == m.vendor_id && a.device_id == m.device_id;
    EXPECT_TRUE(listed);
  }
  for (const auto& a : r.adapters) EXPECT_FALSE(a.name.empty());
}

}  // namespace
}  // namespace qedrin::platform
