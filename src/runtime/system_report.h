#pragma once
// The hardware report for the first-run screen and the recommended profile.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/forked.h"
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

struct Hardware {
  std::vector<platform::GraphicsAdapter> adapters;
  std::vector<platform::AdapterMemory> memory;
};
Hardware enumerate_hardware(const HardwareSources& sources);

SystemReport detect_system(const HardwareSources& sources);
// The report from adapters already enumerated; free disk is read now.
SystemReport detect_system(const Hardware& hw, const HardwareSources& sources);

// One enumeration made ahead of the first report, in a forked copy of the
// program (platform/forked.h), and taken by that report once.
class HardwareAhead {
 public:
  // A copy that takes longer than `limit` is killed.
  explicit HardwareAhead(std::chrono::milliseconds limit = std::chrono::seconds(20)) : limit_(limit) {}
  // Starts `probe` in the copy; only the first call starts one.
  void begin(const std::function<Hardware()>& probe);
  // The enumeration begun, waited for if it still runs; no adapters when it
  // failed, crashed or hung (enumerating again in the program would do the
  // same there); nothing when none was begun or it was taken already.
  std::optional<Hardware> take();
  // Stops a probe still running; none starts after.
  void finish();

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  bool begun_ = false;
  platform::ForkedWork pending_;
};

// The graphics enumeration is the slow part of a report: each installed
// driver's library is loaded and linked (20 – 100 ms with a desktop's
// drivers), holding the loader's lock, so that no thread of the program can
// start meanwhile. Begun in a copy of the program when it starts, before its
// own threads, the first-run check's report is ready when the page asks,
// instead of made while the dashboard's reads run.
void begin_hardware_probe();
void end_hardware_probe();

// This machine's adapters and free disk; the first report takes the probe
// begun at start, later ones enumerate afresh.
SystemReport detect_system();

// "high" from 16000, "standard" from 8000, "lite" from 4000, else "cpu".
std::string recommend_profile(uint64_t vram_mb);

}  // namespace qedrin::runtime
