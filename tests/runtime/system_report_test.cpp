/*
 * Checks how raw adapter and memory lists turn into the system report, how a probe started ahead
 * supplies them, and which profile a memory size earns. Most tests use made-up hardware passed in
 * as functions or values; the HardwareProbe test uses the real drivers. A probe result is handed
 * over once through take(), where no value means that the caller must enumerate, and an empty
 * value means that the probe failed.
 */
#include "runtime/system_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qedrin::runtime {
namespace {
using platform::AdapterMemory;
using platform::AdapterType;
using platform::GraphicsAdapter;

// Puts a whole list into one string, so a table row checks names, sizes, kinds and order in a
// single comparison.
std::string describe(const std::vector<GpuInfo>& gpus) {
  std::string s;
  for (const auto& g : gpus) s += g.name + "|" + g.vendor + "|" + std::to_string(g.vram_mb) + "|" + g.kind + ";";
  return s;
}

// Memory is matched to an adapter by vendor and device id and converted from bytes to MiB, so 8ull
// << 30 becomes 8192. An adapter without a record keeps its place with 0.
TEST(MergeAdapters, Table) {
  const GraphicsAdapter rtx{"NVIDIA GeForce RTX 4070", 0x10DE, 0x2786, AdapterType::DiscreteGpu};
  const GraphicsAdapter iris{"Intel Iris Xe", 0x8086, 0x9A49, AdapterType::IntegratedGpu};
  // Software adapters of type Cpu are left out. If no other adapter remains, entries are made from
  // the memory records instead, and a record of 0 bytes makes none.
  const GraphicsAdapter soft{"llvmpipe", 0x10005, 0, AdapterType::Cpu};
  struct Case {
    const char* name;
    std::vector<GraphicsAdapter> adapters;
    std::vector<AdapterMemory> memory;
    std::string want;
  };
  // Repeated adapters collapse into one entry, but repeated memory records in the fallback stay
  // separate, since two equal records there give two entries.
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
  // The extra 12345 bytes are less than one MiB and vanish in the conversion: 50 * 1024 gives
  // 51200.
  s.free_disk_bytes = [] { return (50ull << 30) + 12345; };
  EXPECT_EQ(nlohmann::ordered_json(detect_system(s)).dump(),
            R"({"gpus":[{"name":"Card","vendor":"NVIDIA","vram_mb":6144,"kind":"DiscreteGpu"}],"free_disk_mb":51200})");
  // Sources left unset must give an empty list and 0 rather than a call to an empty function.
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
    // The first number packs both ids, with the vendor 0x10DE in its low 16 bits. The second is
    // already in MiB, which is why the bytes are shifted down by 20 before comparing.
    r.out = "0x268410DE, 16376\n";
    return r;
  };
  auto mem = system_hardware(run).memory();
  ASSERT_FALSE(mem.empty());
  EXPECT_EQ(mem[0].vendor_id, 0x10DEu);
  EXPECT_EQ(mem[0].dedicated_bytes >> 20, 16376u);
  // One read of the memory list starts the program once.
  ASSERT_EQ(calls.size(), 1u);

  ProgramRunner missing = [](const std::string&, const std::vector<std::string>&) {
    return ProgramResult{false, "No such file or directory", -1, "", ""};
  };
  // The list may still hold records from this machine, so the test just checks that the made-up
  // figure is absent.
  for (const auto& m : system_hardware(missing).memory()) EXPECT_NE(m.dedicated_bytes >> 20, 16376u);
}

// The adapter and its memory record share the same ids, so the merge finds 8 GiB for the card and
// reports 8192.
Hardware one_card(const char* name) {
  Hardware hw;
  hw.adapters.push_back({name, 0x10DE, 1, AdapterType::DiscreteGpu});
  hw.memory.push_back({0x10DE, 1, 8ull << 30});
  return hw;
}

// The probes below run in a forked copy of this test: what they do there is
// seen here only through what they return.
TEST(HardwareAhead, TheFirstReportTakesTheProbeOnceEvenWhileItRuns) {
  HardwareAhead ahead;
  EXPECT_FALSE(ahead.take()) << "nothing begun";
  ahead.begin([] {
    // The pause makes it likely that the probe is still running when take() is called, which must
    // then wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Hardware hw = one_card("early");
    hw.adapters.push_back({"llvmpipe (LLVM 15.0.6, 256 bits)", 0x10005, 0, AdapterType::Cpu});
    hw.adapters.push_back({"Odd\xff", 0x1002, 7, AdapterType::Other});
    return hw;
  });
  // A second begin is ignored: the result below still holds the card from the first.
  ahead.begin([] { return one_card("second"); });
  auto got = ahead.take();  // waits for the probe
  ASSERT_TRUE(got);
  // The raw list crosses unfiltered, with the Cpu adapter included. It is dropped later by
  // detect_system, which is why the report has two entries.
  ASSERT_EQ(got->adapters.size(), 3u);
  EXPECT_EQ(got->adapters[1].type, AdapterType::Cpu);
  EXPECT_EQ(got->adapters[1].vendor_id, 0x10005u);
  EXPECT_EQ(got->adapters[2].name, "Odd\xef\xbf\xbd") << "a name that is not UTF-8 crosses with a replacement";
  HardwareSources disk;
  disk.free_disk_bytes = [] { return 3ull << 20; };
  const SystemReport r = detect_system(*got, disk);
  ASSERT_EQ(r.gpus.size(), 2u);
  EXPECT_EQ(r.gpus[0].name, "early");
  EXPECT_EQ(r.gpus[0].vram_mb, 8192u);
  EXPECT_EQ(r.free_disk_mb, 3u) << "free disk is read when asked, not at start";
  EXPECT_FALSE(ahead.take()) << "later reports enumerate afresh";
}

// A driver that crashes or hangs does so in the copy: the report lists no
// adapter rather than enumerating again in the program.
TEST(HardwareAhead, ACrashedOrHungProbeFindsNothingAndAFinishedOneLeavesTheReportToEnumerate) {
  // Expects a value with nothing in it, unlike the missing value that take() gives when no probe
  // was begun. A failed ASSERT leaves just this lambda, so the later cases still run.
  const auto nothing = [](HardwareAhead& a, const char* what) {
    auto got = a.take();
    ASSERT_TRUE(got) << what;
    EXPECT_TRUE(got->adapters.empty() && got->memory.empty()) << what;
  };
  HardwareAhead crashed;
  crashed.begin([]() -> Hardware { std::abort(); });
  nothing(crashed, "crashed");

  HardwareAhead threw;
  threw.begin([]() -> Hardware { throw std::runtime_error("driver refused"); });
  nothing(threw, "threw");

  // The limit of 100 ms is far below the 30 second sleep, and the 10 second bound leaves room for
  // a slow machine while still proving that the sleep was not waited out.
  HardwareAhead hung(std::chrono::milliseconds(100));
  hung.begin([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return one_card("too late");
  });
  const auto t = std::chrono::steady_clock::now();
  nothing(hung, "hung");
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(10)) << "a hung probe is given up";

  HardwareAhead finished;
  finished.begin([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return one_card("early");
  });
  // Ending a probe that is still running discards its result, so take() has no value and the
  // report enumerates for itself.
  finished.finish();
  EXPECT_FALSE(finished.take());
  finished.begin([] { return one_card("after the end"); });
  EXPECT_FALSE(finished.take()) << "none begins once finished";
}

// This machine's drivers, enumerated in the copy and then in the test.
TEST(HardwareProbe, TheCopyReportsWhatTheProgramWould) {
  begin_hardware_probe();
  // Compares the adapters alone, because free disk space can change between the two reports.
  const auto gpus = [](const SystemReport& r) { return nlohmann::ordered_json(r)["gpus"].dump(); };
  // The first report takes the probe's result; the second finds none left and enumerates here.
  const std::string ahead = gpus(detect_system());
  EXPECT_EQ(ahead, gpus(detect_system()));
  end_hardware_probe();
}

TEST(RecommendProfile, Thresholds) {
  // Lower bounds belong to the higher profile: 16000 is high and 15999 standard, 8000 standard and
  // 7999 lite, 4000 lite and 3999 cpu. The largest uint64_t value guards against a signed or
  // narrowed comparison.
  const std::pair<uint64_t, const char*> cases[] = {{16000, "high"},    {24576, "high"}, {15999, "standard"},
                                                    {8000, "standard"}, {7999, "lite"},  {4000, "lite"},
                                                    {3999, "cpu"},      {0, "cpu"},      {UINT64_MAX, "high"}};
  for (const auto& [mb, want] : cases) EXPECT_EQ(recommend_profile(mb), want) << mb;
}

}  // namespace
}  // namespace qedrin::runtime
