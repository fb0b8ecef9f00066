#include "runtime/system_report.h"

#include <algorithm>
#include <memory>
#include <set>

#include "platform/disk.h"

namespace qedrin::runtime {

void to_json(nlohmann::ordered_json& out, const SystemReport& r) {
  nlohmann::ordered_json gpus = nlohmann::ordered_json::array();
  for (const auto& g : r.gpus) {
    nlohmann::ordered_json j;
    j["name"] = g.name;
    j["vendor"] = g.vendor;
    j["vram_mb"] = g.vram_mb;
    j["kind"] = g.kind;
    gpus.push_back(std::move(j));
  }
  out = nlohmann::ordered_json::object();
  out["gpus"] = std::move(gpus);
  out["free_disk_mb"] = r.free_disk_mb;
}

std::string vendor_name(uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x10DE:
      return "NVIDIA";
    case 0x1002:
      return "AMD";
    case 0x8086:
      return "Intel";
    default:
      return "Unknown";
  }
}

namespace {
const char* kind_name(platform::AdapterType t) {
  switch (t) {
    case platform::AdapterType::IntegratedGpu:
      return "IntegratedGpu";
    case platform::AdapterType::DiscreteGpu:
      return "DiscreteGpu";
    case platform::AdapterType::VirtualGpu:
      return "VirtualGpu";
    default:
      return "Other";
  }
}
}  // namespace

std::vector<GpuInfo> merge_adapters(const std::vector<platform::GraphicsAdapter>& adapters,
                                    const std::vector<platform::AdapterMemory>& memory) {
  std::vector<GpuInfo> out;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const auto& a : adapters) {
    if (a.type == platform::AdapterType::Cpu) continue;
    if (!seen.insert({a.vendor_id, a.device_id}).second) continue;
    uint64_t vram = 0;
    for (const auto& m : memory) {
      if (m.vendor_id == a.vendor_id && m.device_id == a.device_id) {
        vram = m.dedicated_bytes >> 20;
        break;
      }
    }
    out.push_back({a.name, vendor_name(a.vendor_id), vram, kind_name(a.type)});
  }
  if (!out.empty()) return out;
  for (const auto& m : memory) {
    if (m.dedicated_bytes == 0) continue;
    const std::string vendor = vendor_name(m.vendor_id);
    out.push_back({vendor + " GPU", vendor, m.dedicated_bytes >> 20, "Unknown"});
  }
  return out;
}

HardwareSources system_hardware(const ProgramRunner& run) {
  // One Vulkan enumeration serves both the adapters and their heaps.
  auto vk = std::make_shared<std::optional<platform::VulkanReport>>();
  auto report = [vk]() -> const platform::VulkanReport& {
    if (!*vk) *vk = platform::vulkan_report();
    return **vk;
  };
  HardwareSources s;
  s.adapters = [report] { return report().adapters; };
  s.memory = [report, run] {
    std::vector<platform::AdapterMemory> out;
    if (run) {
      ProgramResult r = run("nvidia-smi", platform::nvidia_smi_memory_args());
      if (r.success()) out = platform::parse_nvidia_smi_memory(r.out);
    }
    const auto& heaps = report().memory;
    out.insert(out.end(), heaps.begin(), heaps.end());
    return out;
  };
  s.free_disk_bytes = [] { return platform::free_disk_bytes(platform::user_data_folder()); };
  return s;
}

SystemReport detect_system(const HardwareSources& sources) {
  SystemReport r;
  r.gpus = merge_adapters(sources.adapters ? sources.adapters() : std::vector<platform::GraphicsAdapter>{},
                          sources.memory ? sources.memory() : std::vector<platform::AdapterMemory>{});
  r.free_disk_mb = sources.free_disk_bytes ? sources.free_disk_bytes() >> 20 : 0;
  return r;
}

std::string recommend_profile(uint64_t vram_mb) {
  if (vram_mb >= 16000) return "high";
  if (vram_mb >= 8000) return "standard";
  if (vram_mb >= 4000) return "lite";
  return "cpu";
}

SystemReport detect_system() { return detect_system(system_hardware(system_runner())); }

}  // namespace qedrin::runtime
