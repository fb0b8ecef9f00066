// Vulkan loader access through dlopen, with the few ABI declarations needed.
#include <dlfcn.h>

#include <array>
#include <charconv>
#include <cstring>

#include "platform/gpu.h"

namespace qedrin::platform {
namespace {

using VkInstance = void*;
using VkPhysicalDevice = void*;
using VkResult = int32_t;
using PFN_vkVoidFunction = void (*)();

// Field order and types must match the Vulkan C ABI, since the loader reads this memory directly;
// the same holds for the structures below.
struct VkApplicationInfo {
  uint32_t sType;  // 0
  const void* pNext;
  const char* pApplicationName;
  uint32_t applicationVersion;
  const char* pEngineName;
  uint32_t engineVersion;
  uint32_t apiVersion;
};

struct VkInstanceCreateInfo {
  uint32_t sType;  // 1
  const void* pNext;
  uint32_t flags;
  const VkApplicationInfo* pApplicationInfo;
  uint32_t enabledLayerCount;
  const char* const* ppEnabledLayerNames;
  uint32_t enabledExtensionCount;
  const char* const* ppEnabledExtensionNames;
};

// The leading fields of VkPhysicalDeviceProperties; the rest (limits and
// sparse properties) is left to the padding.
struct VkPhysicalDevicePropertiesHead {
  uint32_t apiVersion;
  uint32_t driverVersion;
  uint32_t vendorID;
  uint32_t deviceID;
  int32_t deviceType;
  char deviceName[256];
};
// The driver writes the full properties structure through this pointer, so the buffer must be
// larger than the head alone or the write would run past it.
union VkPhysicalDevicePropertiesStorage {
  VkPhysicalDevicePropertiesHead head;
  // Aligned to 8 because the full structure contains 64-bit fields.
  alignas(8) unsigned char bytes[4096];
};

struct VkMemoryType {
  uint32_t propertyFlags;
  uint32_t heapIndex;
};
struct VkMemoryHeap {
  uint64_t size;
  uint32_t flags;
};
// Vulkan fixes the array lengths at 32 and 16; the counts say how many leading entries are filled.
struct VkPhysicalDeviceMemoryProperties {
  uint32_t memoryTypeCount;
  VkMemoryType memoryTypes[32];
  uint32_t memoryHeapCount;
  VkMemoryHeap memoryHeaps[16];
};
constexpr uint32_t kHeapDeviceLocal = 1;

using PFN_GetInstanceProcAddr = PFN_vkVoidFunction (*)(VkInstance, const char*);
using PFN_CreateInstance = VkResult (*)(const VkInstanceCreateInfo*, const void*, VkInstance*);
using PFN_DestroyInstance = void (*)(VkInstance, const void*);
using PFN_EnumeratePhysicalDevices = VkResult (*)(VkInstance, uint32_t*, VkPhysicalDevice*);
using PFN_GetProperties = void (*)(VkPhysicalDevice, VkPhysicalDevicePropertiesStorage*);
using PFN_GetMemoryProperties = void (*)(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties*);

// Maps Vulkan's device type numbers; 0 and unknown values become Other.
AdapterType type_of(int32_t t) {
  switch (t) {
    case 1:
      return AdapterType::IntegratedGpu;
    case 2:
      return AdapterType::DiscreteGpu;
    case 3:
      return AdapterType::VirtualGpu;
    case 4:
      return AdapterType::Cpu;
    default:
      return AdapterType::Other;
  }
}

// A null instance finds only global functions such as vkCreateInstance; the others need the
// created instance. The result is null when the name is unknown, and F must match the function's
// real signature.
template <typename F>
F lookup(PFN_GetInstanceProcAddr gipa, VkInstance inst, const char* name) {
  return reinterpret_cast<F>(gipa(inst, name));
}

}  // namespace

// Each step runs only if the one before it succeeded, and a failure falls through to the cleanup,
// so the caller gets an empty report and no error.
VulkanReport vulkan_report() {
  VulkanReport out;
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return out;
  auto gipa = reinterpret_cast<PFN_GetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  auto create = gipa ? lookup<PFN_CreateInstance>(gipa, nullptr, "vkCreateInstance") : nullptr;
  VkInstance inst = nullptr;
  if (create) {
    // The major version sits at bit 22, so 1 << 22 is version 1.0.
    VkApplicationInfo app{0, nullptr, "qedrin", 1, "qedrin", 1, (1u << 22)};  // Vulkan 1.0
    VkInstanceCreateInfo info{1, nullptr, 0, &app, 0, nullptr, 0, nullptr};
    if (create(&info, nullptr, &inst) != 0) inst = nullptr;
  }
  if (inst) {
    auto destroy = lookup<PFN_DestroyInstance>(gipa, inst, "vkDestroyInstance");
    auto enumerate = lookup<PFN_EnumeratePhysicalDevices>(gipa, inst, "vkEnumeratePhysicalDevices");
    auto props = lookup<PFN_GetProperties>(gipa, inst, "vkGetPhysicalDeviceProperties");
    auto mem = lookup<PFN_GetMemoryProperties>(gipa, inst, "vkGetPhysicalDeviceMemoryProperties");
    uint32_t n = 0;
    // The first call, with a null array, asks for the count alone; the second fills the array.
    // Errors are negative, while the positive "incomplete" result still delivers usable devices
    // and is accepted.
    if (enumerate && props && mem && enumerate(inst, &n, nullptr) >= 0 && n > 0) {
      std::vector<VkPhysicalDevice> devs(n);
      if (enumerate(inst, &n, devs.data()) >= 0) {
        // The second call may write fewer handles than the first announced; the unfilled null ones
        // must not reach the driver.
        devs.resize(n);
        for (VkPhysicalDevice d : devs) {
          VkPhysicalDevicePropertiesStorage p{};
          props(d, &p);
          GraphicsAdapter a;
          // The length is bounded by the array, so a name without a terminator is not read past
          // its end.
          a.name.assign(p.head.deviceName, strnlen(p.head.deviceName, sizeof p.head.deviceName));
          a.vendor_id = p.head.vendorID;
          a.device_id = p.head.deviceID;
          a.type = type_of(p.head.deviceType);
          out.adapters.push_back(a);
          // These adapters stay in the list but get no memory entry, as their heaps are normally
          // system memory and not dedicated.
          if (a.type == AdapterType::Cpu || a.type == AdapterType::IntegratedGpu) continue;
          VkPhysicalDeviceMemoryProperties m{};
          mem(d, &m);
          // The largest heap is taken, not the sum: heaps of 8 GiB and 256 MiB report 8 GiB. With
          // no device-local heap the entry is still added, with 0.
          uint64_t largest = 0;
          for (uint32_t i = 0; i < m.memoryHeapCount && i < 16; ++i) {
            if ((m.memoryHeaps[i].flags & kHeapDeviceLocal) && m.memoryHeaps[i].size > largest)
              largest = m.memoryHeaps[i].size;
          }
          out.memory.push_back({a.vendor_id, a.device_id, largest});
        }
      }
    }
    // Must come before dlclose, which may unmap the code this pointer leads to.
    if (destroy) destroy(inst, nullptr);
  }
  dlclose(lib);
  return out;
}

std::vector<std::string> nvidia_smi_memory_args() {
  // The parser depends on these options: no header line, and bare numbers without a unit suffix.
  return {"--query-gpu=pci.device_id,memory.total", "--format=csv,noheader,nounits"};
}

// Splits at line feeds and at the first comma, and keeps a line only when both fields parse
// completely.
std::vector<AdapterMemory> parse_nvidia_smi_memory(std::string_view csv) {
  std::vector<AdapterMemory> out;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  while (!csv.empty()) {
    const size_t nl = csv.find('\n');
    std::string_view line = csv.substr(0, nl);
    // A last line without a line feed empties the input, which ends the loop.
    csv = nl == std::string_view::npos ? std::string_view() : csv.substr(nl + 1);
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    std::string_view id = trim(line.substr(0, comma));
    std::string_view mib = trim(line.substr(comma + 1));
    // from_chars takes no "0x" prefix in base 16; it would stop at the x after reading a 0.
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) id.remove_prefix(2);
    uint32_t pci = 0;
    uint64_t mb = 0;
    auto r1 = std::from_chars(id.data(), id.data() + id.size(), pci, 16);
    auto r2 = std::from_chars(mib.data(), mib.data() + mib.size(), mb);
    // Checking the end pointers rejects trailing text, so "8192 MiB" is skipped and not read as
    // 8192.
    if (r1.ec != std::errc() || r1.ptr != id.data() + id.size() || r2.ec != std::errc() ||
        r2.ptr != mib.data() + mib.size())
      continue;
    // For "0x268410DE, 8192" the vendor is 0x10DE and the device 0x2684; shifting by 20 turns MiB
    // into bytes, here 8589934592.
    out.push_back({pci & 0xFFFF, pci >> 16, mb << 20});
  }
  return out;
}

}  // namespace qedrin::platform
