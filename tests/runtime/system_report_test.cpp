#include "runtime/system_report.h"

#include <gtest/gtest.h>

namespace qedrin::runtime {
namespace {
using platform::AdapterMemory;
using platform::AdapterType;
using platform::GraphicsAdapter;

std::string describe(const std::vector<GpuInfo>& gpus) {
  std::string s;
  for (const auto& g : gpus) s += g.name + "|" + g.vendor + "|" + std::to_string(g.vram_mb) + "|" + g.kind + ";";
  return s;
}

TEST(MergeAdapters, Table) {
  const GraphicsAdapter rtx{"NVIDIA GeForce RTX 4070", 0x10DE, 0x2786, AdapterType::DiscreteGpu};
  const GraphicsAdapter iris{"Intel Iris Xe", 0x8086, 0x9A49, AdapterType::IntegratedGpu};
  const GraphicsAdapter soft{"llvmpipe", 0x10005, 0, AdapterType::Cpu};
  struct Case {
    const char* name;
    std::vector<GraphicsAdapter> adapters;
    std::vector<AdapterMemory> memory;
    std::string want;
  };
  const Case cases[] = {
      {"one card seen twice",
       {rtx, rtx},
       {{0x10DE, 0x2786, 8ull << 30}},
       "NVIDIA GeForce RTX 4070|NVIDIA|8192|DiscreteGpu;"},
      {"laptop: both, in layer order",
       {iris, rtx},
       {{0x10DE, 0x2786, 12ull << 30}, {0x8086, 0x9A49, 128ull << 20}},
       "Intel Iris Xe|Intel|128|IntegratedGpu;NVIDIA GeForce RTX 4070|NVIDIA|12288|DiscreteGpu;"},
      {"first memory record wins",
       {rtx},
       {{0x10DE, 0x2786, 8ull << 30}, {0x10DE, 0x2786, 4ull << 30}},
       "NVIDIA GeForce RTX 4070|NVIDIA|8192|DiscreteGpu;"},
      {"no memory record", {rtx}, {}, "NVIDIA GeForce RTX 4070|NVIDIA|0|DiscreteGpu;"},
      {"CPU only: fallback from memory", {soft}, {{0x8086, 0x1234, 134217728}}, "Intel GPU|Intel|128|Unknown;"},
      {"CPU only, no memory", {soft}, {{0x8086, 0x1234, 0}}, ""},
      {"fallback keeps repeats",
       {},
       {{0x1002, 1, 1ull << 30}, {0x1002, 1, 1ull << 30}},
       "AMD GPU|AMD|1024|Unknown;AMD GPU|AMD|1024|Unknown;"},
      {"unknown vendor",
       {{"Basic Render", 0x1414, 0x8c, AdapterType::VirtualGpu}},
       {},
       "Basic Render|Unknown|0|VirtualGpu;"},
      {"other type", {{"Odd", 0x1002, 7, AdapterType::Other}}, {}, "Odd|AMD|0|Other;"},
      {"nothing at all", {}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(merge_adapters(c.adapters, c.memory)), c.want) << c.name;
}

TEST(DetectSystem, ReportsFieldsInOrder) {
  HardwareSources s;
  s.adapters = [] { return std::vector<GraphicsAdapter>{{"Card", 0x10DE, 1, AdapterType::DiscreteGpu}}; };
  s.memory = [] { return std::vector<AdapterMemory>{{0x10DE, 1, 6ull << 30}}; };
  s.free_disk_bytes = [] { return (50ull << 30) + 12345; };
  EXPECT_EQ(nlohmann::ordered_json(detect_system(s)).dump(),
            R"({"gpus":[{"name":"Card","vendor":"NVIDIA","vram_mb":6144,"kind":"DiscreteGpu"}],"free_disk_mb":51200})");
  EXPECT_EQ(nlohmann::ordered_json(detect_system(HardwareSources{})).dump(), R"({"gpus":[],"free_disk_mb":0})");
}

TEST(DetectSystem, NvidiaSmiFiguresComeFirst) {
  std::vector<std::vector<std::string>> calls;
  ProgramRunner run = [&](const std::string& program, const std::vector<std::string>& args) {
    calls.push_back(args);
    EXPECT_EQ(program, "nvidia-smi");
    ProgramResult r;
    r.started = true;
    r.exit_code = 0;
    r.out = "0x268410DE, 16376\n";
    return r;
  };
  auto mem = system_hardware(run).memory();
  ASSERT_FALSE(mem.empty());
  EXPECT_EQ(mem[0].vendor_id, 0x10DEu);
  EXPECT_EQ(mem[0].dedicated_bytes >> 20, 16376u);
  ASSERT_EQ(calls.size(), 1u);

  ProgramRunner missing = [](const std::string&, const std::vector<std::string>&) {
    return ProgramResult{false, "No such file or directory", -1, "", ""};
  };
  for (const auto& m : system_hardware(missing).memory()) EXPECT_NE(m.dedicated_bytes >> 20, 16376u);
}

TEST(RecommendProfile, Thresholds) {
  const std::pair<uint64_t, const char*> cases[] = {{16000, "high"},    {24576, "high"}, {15999, "standard"},
                                                    {8000, "standard"}, {7999, "lite"},  {4000, "lite"},
                                                    {3999, "cpu"},      {0, "cpu"},      {UINT64_MAX, "high"}};
  for (const auto& [mb, want] : cases) EXPECT_EQ(recommend_profile(mb), want) << mb;
}

}  // namespace
}  // namespace qedrin::runtime
