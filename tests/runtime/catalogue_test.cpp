/*
 * Checks how the list of runtime components is put together and when an entry counts as present.
 * Each test makes a scratch runtime folder, fills it, and passes the built-in text and that folder
 * to runtime_catalogue, which answers with one JSON object: the items and an override_error. Two
 * tests leave out the finder argument and so exercise the real lookup; the others pass a simple
 * one, so that programs on the machine cannot change the result. The folder must be filled before
 * the call, and the catalogue asked for again after a change, since a returned object is a
 * snapshot.
 */
#include "runtime/catalogue.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "runtime_fixture.h"
#include "support/standins.h"

namespace qedrin::runtime {
namespace {
namespace fs = std::filesystem;
using testing::ScratchDir;

// Finds what the test put under bin/<folder>/<program> only.
std::optional<fs::path> fake_finder(const fs::path& rt, std::string_view folder, std::string_view program) {
  // Looks at this one path and checks existence alone, so a file without execute permission counts
  // and PATH is not searched.
  fs::path p = rt / "bin" / std::string(folder) / std::string(program);
  return fs::exists(p) ? std::optional<fs::path>(p) : std::nullopt;
}

// Gives a JSON null when no entry has the key. Reading a flag from that null with get<bool>()
// throws, so a missing entry fails the test instead of passing as false.
nlohmann::ordered_json item(const nlohmann::ordered_json& cat, const std::string& key) {
  for (const auto& it : cat["items"])
    if (it["key"] == key) return it;
  return nullptr;
}

TEST(Catalogue, ShippedEntriesCarryNoInventedDigestAndFfmpegIsTheSystems) {
  ScratchDir rt;
  auto cat = runtime_catalogue(built_in_catalogue_text(), rt.path(), fake_finder);
  std::vector<std::string> keys;
  for (const auto& it : cat["items"]) {
    // Collected in catalogue order; the comparison below therefore fixes the sequence of the
    // entries as well as their names.
    keys.push_back(it["key"]);
    const std::string sha = it.value("sha256", "");
    EXPECT_TRUE(sha.empty() || std::regex_match(sha, std::regex("[0-9a-f]{64}"))) << it["key"];
    EXPECT_FALSE(it["found"].get<bool>()) << it["key"];
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"ffmpeg", "whisper", "llama", "whisper-model", "qwen-asr-model",
                                            "qwen-asr-mmproj", "gemma"}));
  EXPECT_TRUE(item(cat, "ffmpeg")["system"].get<bool>());
  EXPECT_EQ(item(cat, "gemma")["dest_rel"], "models/gemma-4-E4B-it-Q4_K_M.gguf");
  EXPECT_TRUE(cat["override_error"].is_null());
}

TEST(Catalogue, EnginesAreFoundOnlyWhenEveryProgramIs) {
  ScratchDir rt;
  // One of whisper's two programs is there, which must not be enough; the second is added below
  // and the flag turns true.
  testing::write_file(rt.path() / "bin/whisper/whisper-cli", "x");
  auto cat = runtime_catalogue(built_in_catalogue_text(), rt.path(), fake_finder);
  EXPECT_FALSE(item(cat, "whisper")["found"].get<bool>());
  testing::write_file(rt.path() / "bin/whisper/whisper-server", "x");
  cat = runtime_catalogue(built_in_catalogue_text(), rt.path(), fake_finder);
  EXPECT_TRUE(item(cat, "whisper")["found"].get<bool>());
  EXPECT_FALSE(item(cat, "gemma")["found"].get<bool>());  // a model file is for installed_state
}

// The runners' own lookup: an engine is found when each program is under its
// bin folder (at any depth) or on PATH.
TEST(Catalogue, FoundIsTheRunnersLookupUnderBinThenOnPath) {
  ScratchDir rt;
  qedrin::testing::SearchPath path(rt.path() / "path");
  // Llama's programs are split on purpose: the server lies three folders deep under bin, the other
  // two on PATH. The engine is found only if the lookup is made for each program separately.
  testing::write_file(rt.path() / "bin/llama/build/bin/llama-server", "x");
  // Gives the file its execute permission, without which the lookup would pass it over, as the
  // next test shows.
  fs::permissions(rt.path() / "bin/llama/build/bin/llama-server", fs::perms::owner_all);
  path.standin("llama-completion");
  path.standin("llama-mtmd-cli");
  path.standin("whisper-cli");
  path.link("/usr/bin/ffmpeg", "ffmpeg");
  path.link("/usr/bin/ffprobe", "ffprobe");
  auto cat = runtime_catalogue(built_in_catalogue_text(), rt.path());
  EXPECT_TRUE(item(cat, "llama")["found"].get<bool>());
  EXPECT_TRUE(item(cat, "ffmpeg")["found"].get<bool>());
  EXPECT_FALSE(item(cat, "whisper")["found"].get<bool>());  // no whisper-server anywhere
}

// What the check counts is what would run: a file that cannot be run is no
// program, an engine built before its tools were renamed is one, and "main"
// on PATH is not whisper's.
TEST(Catalogue, FoundIsWhatWouldRun) {
  ScratchDir rt;
  qedrin::testing::SearchPath path(rt.path() / "path");
  // These two files get no execute permission, so ffmpeg stays not found although both names
  // exist.
  testing::write_file(rt.path() / "bin/ffmpeg/ffmpeg-6.0/ffmpeg", "x");
  testing::write_file(rt.path() / "bin/ffmpeg/ffmpeg-6.0/ffprobe", "x");
  // There is no llama-completion here: llama-cli is accepted in its place. For whisper, "main" is
  // accepted as whisper-cli only under its bin folder, so this one on PATH leaves the engine
  // incomplete.
  for (const char* name : {"llama-server", "llama-cli", "llama-mtmd-cli", "whisper-server", "main"})
    path.standin("python", name);
  auto cat = runtime_catalogue(built_in_catalogue_text(), rt.path());
  EXPECT_FALSE(item(cat, "ffmpeg")["found"].get<bool>());
  EXPECT_TRUE(item(cat, "llama")["found"].get<bool>());
  EXPECT_FALSE(item(cat, "whisper")["found"].get<bool>());

  // The files under bin that cannot be run are still there, so this also shows that they do not
  // hide working programs on PATH.
  path.link("/usr/bin/ffmpeg", "ffmpeg");
  path.link("/usr/bin/ffprobe", "ffprobe");
  // Whisper is completed from two places: this older program name under bin, and whisper-server
  // left on PATH by the loop above.
  testing::write_file(rt.path() / "bin/whisper/whisper.cpp-1.5/main", "x");
  fs::permissions(rt.path() / "bin/whisper/whisper.cpp-1.5/main", fs::perms::owner_all);
  cat = runtime_catalogue(built_in_catalogue_text(), rt.path());
  EXPECT_TRUE(item(cat, "ffmpeg")["found"].get<bool>());
  EXPECT_TRUE(item(cat, "whisper")["found"].get<bool>());
}

TEST(Catalogue, TheRuntimeFileOverridesFieldsByKeyAndABrokenOneIsReported) {
  ScratchDir rt;
  const std::string sha(64, 'a');
  testing::write_file(rt.path() / "catalogue.json",
                      R"({"items": [{"key": "gemma", "url": "http://127.0.0.1:1/g.gguf", "sha256": ")" + sha +
                          R"("}, {"key": "extra", "label": "x"}]})");
  auto cat = runtime_catalogue(built_in_catalogue_text(), rt.path(), fake_finder);
  auto gemma = item(cat, "gemma");
  EXPECT_EQ(gemma["url"], "http://127.0.0.1:1/g.gguf");
  EXPECT_EQ(gemma["sha256"], sha);
  // The override gives no label for gemma, so this text must come from the built-in entry: merging
  // is by field, not by whole entry.
  EXPECT_EQ(gemma["label"], "Gemma4 E4B · Q4 (5.0GB)");
  EXPECT_FALSE(item(cat, "extra").is_null());

  // In turn: text that is not JSON, items that are not an array, and an entry without a key.
  for (const char* broken : {"{", R"({"items": {}})", R"({"items": [{"url": "x"}]})"}) {
    testing::write_file(rt.path() / "catalogue.json", broken);
    cat = runtime_catalogue(built_in_catalogue_text(), rt.path(), fake_finder);
    EXPECT_TRUE(cat["override_error"].is_string()) << broken;
    // Each broken file replaces the valid one written above, whose url must not linger, and the
    // built-in entries are still delivered beside the error.
    EXPECT_EQ(item(cat, "gemma")["url"], "") << broken;
  }
}

}  // namespace
}  // namespace qedrin::runtime
