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

Hardware enumerate_hardware(const HardwareSources& sources) {
  Hardware hw;
  if (sources.adapters) hw.adapters = sources.adapters();
  if (sources.memory) hw.memory = sources.memory();
  return hw;
}

SystemReport detect_system(const Hardware& hw, const HardwareSources& sources) {
  SystemReport r;
  r.gpus = merge_adapters(hw.adapters, hw.memory);
  r.free_disk_mb = sources.free_disk_bytes ? sources.free_disk_bytes() >> 20 : 0;
  return r;
}

SystemReport detect_system(const HardwareSources& sources) {
  return detect_system(enumerate_hardware(sources), sources);
}

namespace {

std::string hardware_text(const Hardware& hw) {
  nlohmann::json adapters = nlohmann::json::array();
  for (const auto& a : hw.adapters) adapters.push_back({a.name, a.vendor_id, a.device_id, static_cast<int>(a.type)});
  nlohmann::json memory = nlohmann::json::array();
  for (const auto& m : hw.memory) memory.push_back({m.vendor_id, m.device_id, m.dedicated_bytes});
  return nlohmann::json{{"adapters", adapters}, {"memory", memory}}.dump(-1, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace);
}

std::optional<Hardware> hardware_of(const std::string& text) {
  try {
    const auto j = nlohmann::json::parse(text);
    Hardware hw;
    for (const auto& a : j.at("adapters")) {
      const int type = a.at(3).get<int>();
      if (type < 0 || type > static_cast<int>(platform::AdapterType::Cpu)) return std::nullopt;
      hw.adapters.push_back({a.at(0).get<std::string>(), a.at(1).get<uint32_t>(), a.at(2).get<uint32_t>(),
                             static_cast<platform::AdapterType>(type)});
    }
    for (const auto& m : j.at("memory"))
      hw.memory.push_back({m.at(0).get<uint32_t>(), m.at(1).get<uint32_t>(), m.at(2).get<uint64_t>()});
    return hw;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void HardwareAhead::begin(const std::function<Hardware()>& probe) {
  std::lock_guard lock(mutex_);
  if (begun_) return;
  begun_ = true;
  // None started (no process to spare): the report enumerates when asked.
  if (auto w = platform::ForkedWork::start([&probe] { return hardware_text(probe()); })) pending_ = std::move(*w);
}

std::optional<Hardware> HardwareAhead::take() {
  platform::ForkedWork w;
  {
    std::lock_guard lock(mutex_);
    w = std::move(pending_);
  }
  if (!w.started()) return std::nullopt;
  auto text = w.result(limit_);
  if (!text) return Hardware{};
  return hardware_of(*text).value_or(Hardware{});
}

void HardwareAhead::finish() {
  std::lock_guard lock(mutex_);
  begun_ = true;
  pending_ = platform::ForkedWork();
}

std::string recommend_profile(uint64_t vram_mb) {
  if (vram_mb >= 16000) return "high";
  if (vram_mb >= 8000) return "standard";
  if (vram_mb >= 4000) return "lite";
  return "cpu";
}

namespace {
HardwareAhead& hardware_ahead() {
  static HardwareAhead ahead;
  return ahead;
}
}  // namespace

void begin_hardware_probe() {
  hardware_ahead().begin([] { return enumerate_hardware(system_hardware(system_runner())); });
}

void end_hardware_probe() { hardware_ahead().finish(); }

SystemReport detect_system() {
  const HardwareSources sources = system_hardware(system_runner());
  if (auto early = hardware_ahead().take()) return detect_system(*early, sources);
  return detect_system(sources);
}

}  // namespace qedrin::runtime
