#pragma once
// The hardware report for the first-run screen and the recommended profile.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gpu.h"
#include "runtime/programs.h"

namespace qedrin::runtime {

struct GpuInfo {
  std::string name;
  std::string vendor;
  uint64_t vram_mb = 0;
  std::string kind;
};

struct SystemReport {
  std::vector<GpuInfo> gpus;
  uint64_t free_disk_mb = 0;
};

void to_json(nlohmann::ordered_json& out, const SystemReport& r);

std::string vendor_name(uint32_t vendor_id);

// Adapters in the graphics layer's order, CPU adapters and repeated PCI ids
// skipped, each with the first memory record of its ids; when none is left,
// one "{vendor} GPU" entry per memory record that has memory.
std::vector<GpuInfo> merge_adapters(const std::vector<platform::GraphicsAdapter>& adapters,
                                    const std::vector<platform::AdapterMemory>& memory);

struct HardwareSources {
  std::function<std::vector<platform::GraphicsAdapter>()> adapters;
  std::function<std::vector<platform::AdapterMemory>()> memory;
  std::function<uint64_t()> free_disk_bytes;
};

// Vulkan adapters; memory from `nvidia-smi` (through `run`) then Vulkan heaps;
// free space of the user data folder's volume.
HardwareSources system_hardware(const ProgramRunner& run);

SystemReport detect_system(const HardwareSources& sources);
// This machine's adapters and free disk.
SystemReport detect_system();

// "high" from 16000, "standard" from 8000, "lite" from 4000, else "cpu".
std::string recommend_profile(uint64_t vram_mb);

}  // namespace qedrin::runtime
