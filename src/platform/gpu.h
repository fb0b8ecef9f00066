#pragma once
// Graphics adapters and their dedicated video memory. Adapters come from the
// Vulkan loader, opened at run time (no loader: no adapters); memory figures
// also from `nvidia-smi` output where that program is present.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qedrin::platform {

enum class AdapterType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

struct GraphicsAdapter {
  std::string name;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  AdapterType type = AdapterType::Other;
};

// Dedicated memory of one hardware adapter, by PCI ids.
struct AdapterMemory {
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint64_t dedicated_bytes = 0;
};

struct VulkanReport {
  std::vector<GraphicsAdapter> adapters;  // in the loader's order
  std::vector<AdapterMemory> memory;      // largest device-local heap of each non-CPU, non-integrated adapter
};

// Enumerates the physical devices through libvulkan.so.1; empty when the
// loader or a driver is missing. Creates no device or surface.
VulkanReport vulkan_report();

// Arguments for `nvidia-smi` that list each card's PCI id and total memory.
std::vector<std::string> nvidia_smi_memory_args();
// Reads lines "0x268410DE, 8192" (PCI device id with the vendor in the low
// 16 bits, MiB); unreadable lines are skipped.
std::vector<AdapterMemory> parse_nvidia_smi_memory(std::string_view csv);

}  // namespace qedrin::platform
