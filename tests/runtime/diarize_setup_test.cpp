#include "runtime/diarize_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "loopback_http.h"
#include "platform/runtime_dir.h"
#include "runtime_fixture.h"
#include "support/standins.h"

namespace qedrin::runtime {
namespace {
namespace fs = std::filesystem;
using qedrin::testing::LoopbackHttp;
using qedrin::testing::Route;
using qedrin::testing::ScopedEnv;

// The messages are compared whole, so a change of wording in the installer has to be made here
// too.
constexpr const char* kCpuTorch = "PyTorch(CPU) 설치 중… (수백MB, 몇 분 걸릴 수 있음)";
constexpr const char* kCudaTorch = "PyTorch(CUDA GPU) 설치 중… (약 2.5GB, 몇 분 걸릴 수 있음)";
constexpr const char* kDone = "설치 완료 — 이제 통화 처리 시 자동으로 화자를 구분합니다";

// Holds a system Python (base), the environment's interpreter (env_python) and an nvidia-smi
// (smi), whose behaviour is set through control data and whose starts can be read back.
class DiarizeSetupTest : public qedrin::testing::RuntimeDirTest {
 protected:
  void SetUp() override {
    rt = runtime_.path();
    base = qedrin::testing::place_standin(rt, "system", "python", "python3");
    smi = qedrin::testing::place_nvidia_smi_on_path(rt / "path");
    // Every test begins on a machine without a usable card, whatever the real one has.
    card(false);
    // The package pages an install asks for: torch for CPU, torch for CUDA, and pyannote.audio. A
    // test can replace a route to make a package missing.
    for (const char* p : {"/whl/cpu/torch/", "/whl/cu126/torch/", "/simple/pyannote.audio/"})
      http.route(p, Route{"ok"});
    // Makes the folder ahead of the venv so that a test can set the interpreter's control before
    // the installation creates the interpreter itself.
    fs::create_directories(env_python().parent_path());
  }

  // The environment's interpreter, the stand-in once the venv is made.
  fs::path env_python() const { return rt / "bin" / "python" / "bin" / "python"; }
  // Exit code 0 reads as a card present; 6 is used here for a machine without one.
  void card(bool present) { qedrin::testing::set_standin_control(smi, {{"exit_code", present ? 0 : 6}}); }
  void env_control(const nlohmann::json& c) { qedrin::testing::set_standin_control(env_python(), c); }

  // The callbacks hold a pointer to the fixture or nothing, so the context must not outlive the
  // test. Stage and message are joined with a bar to make one comparable string.
  DiarizeSetupContext context() {
    DiarizeSetupContext c;
    c.progress = [this](std::string_view stage, std::string_view message) {
      stages.push_back(std::string(stage) + "|" + std::string(message));
    };
    c.config.base_python = base.string();
    // Only the root of the server; the installer adds /whl/cpu or /whl/cu126 according to the
    // card.
    c.config.torch_index = http.url("");
    c.config.package_index = http.url("/simple");
    c.write_script = [](const fs::path& runtime) {
      fs::create_directories(runtime / "scripts");
      qedrin::testing::write_file(runtime / "scripts" / "diarize.py", "script text");
      return ok_status();
    };
    return c;
  }

  Status install() {
    stages.clear();
    return install_diarize_env(context());
  }

  ScopedEnv path_env{"PATH", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt};
  fs::path rt, base, smi;
  LoopbackHttp http;
  std::vector<std::string> stages;
};

using Args = std::vector<std::string>;

TEST_F(DiarizeSetupTest, FirstInstallMakesTheEnvironmentStageByStage) {
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(stages, (std::vector<std::string>{"python|Python 내려받는 중…", "python|Python 설치 중…",
                                              "pip|pip 준비 중…", std::string("torch|") + kCpuTorch,
                                              "pyannote|pyannote.audio 설치 중…", std::string("done|") + kDone}));
  // The system Python is used once, to make the venv without pip; everything after that is started
  // with the environment's own interpreter.
  EXPECT_EQ(qedrin::testing::standin_starts(base),
            (std::vector<Args>{{"-m", "venv", "--without-pip", (rt / "bin" / "python").string()}}));
  const std::string cpu_index = http.url("/whl/cpu");
  // The order is the logic of the pip stage: ask for pip, check that ensurepip can be imported,
  // run it, then ask again before relying on it. Only torch gets --force-reinstall, since pip
  // would otherwise keep a build that already satisfies the requirement.
  EXPECT_EQ(qedrin::testing::standin_starts(env_python()),
            (std::vector<Args>{
                {"-m", "pip", "--version"},
                {"-c", "import ensurepip"},
                {"-m", "ensurepip", "--upgrade", "--default-pip"},
                {"-m", "pip", "--version"},
                {"-m", "pip", "install", "--no-warn-script-location", "--force-reinstall", "torch", "torchaudio",
                 "--index-url", cpu_index},
                {"-m", "pip", "install", "--no-warn-script-location", "pyannote.audio", "soundfile", "--index-url",
                 http.url("/simple")},
            }));
  std::vector<std::string> asked;
  for (const auto& r : http.requests()) asked.push_back(r.path);
  EXPECT_EQ(asked, (std::vector<std::string>{"/whl/cpu/torch/", "/simple/pyannote.audio/"}));
  // The marker is what later checks look for, so it may appear only after both package installs
  // have succeeded.
  EXPECT_EQ(qedrin::testing::read_file(rt / "bin" / "python" / ".pyannote_ready"), "ok");
  EXPECT_EQ(qedrin::testing::read_file(rt / "scripts" / "diarize.py"), "script text");
  EXPECT_TRUE(diarize_env_installed());
}

TEST_F(DiarizeSetupTest, RepeatInstallKeepsPythonAndPipAndFollowsTheCard) {
  ASSERT_TRUE(install().ok());
  const fs::path pth = rt / "bin" / "python" / "python311._pth";
  const fs::path other = rt / "bin" / "python" / "extra._pth";
  // The commented import line keeps site-packages switched off, and with it what pip installs. The
  // install must uncomment it; the second file already has the line active and must come through
  // unchanged.
  qedrin::testing::write_file(pth, "python311.zip\n.\n#import site\n");
  qedrin::testing::write_file(other, "import site\n");
  // The card appears between the two installs, so the second has to exchange the CPU build for the
  // CUDA one.
  card(true);

  ASSERT_TRUE(install().ok());
  // No python or pip stage: both are found working and kept.
  EXPECT_EQ(stages, (std::vector<std::string>{std::string("torch|") + kCudaTorch, "pyannote|pyannote.audio 설치 중…",
                                              std::string("done|") + kDone}));
  // Counted over both installs, so one start means the venv was not made a second time.
  EXPECT_EQ(qedrin::testing::standin_starts(base).size(), 1u);
  EXPECT_EQ(qedrin::testing::standin_starts(env_python()).back()[0], "-m");
  auto starts = qedrin::testing::standin_starts(env_python());
  ASSERT_GE(starts.size(), 3u);
  // The last start installs pyannote.audio and the one before it torch, whose final argument is
  // the index address.
  EXPECT_EQ(starts[starts.size() - 2].back(), http.url("/whl/cu126"));
  EXPECT_EQ(qedrin::testing::read_file(pth), "python311.zip\n.\nimport site\n");
  EXPECT_EQ(qedrin::testing::read_file(other), "import site\n");
}

TEST_F(DiarizeSetupTest, FailuresEndWithTheirTextAndTheErrorTail) {
  // Cut to the last 600 characters first, then trimmed.
  const std::string long_err = std::string(100, 'x') + std::string(599, 'y') + "z\n";
  struct Case {
    const char* name;
    nlohmann::json env;   // control of the environment's interpreter
    nlohmann::json base;  // control of the system Python
    bool torch_route = true;
    std::string want;
  };
  // The arguments tell close steps apart: "import ensurepip" fails the check for the module,
  // "ensurepip" the step that runs it, and each has its own message. Failing "--version" hits the
  // question both before and after that step; the text reported is that of the second.
  const Case cases[] = {
      {"torch fails with a long error",
       {{"fail_when", {{{"arg", "torch"}, {"stderr", long_err}}}}},
       {},
       true,
       "torch 설치 실패: " + std::string(598, 'y') + "z"},
      {"torch fails silently", {{"fail_when", {{{"arg", "torch"}, {"stderr", ""}}}}}, {}, true, "torch 설치 실패: "},
      {"torch missing from the package source",
       {},
       {},
       false,
       "torch 설치 실패: ERROR: Could not find a version that satisfies the requirement torch (from "
       "versions: "
       "none)\nERROR: No matching distribution found for torch"},
      {"pyannote fails",
       {{"fail_when", {{{"arg", "pyannote.audio"}, {"stderr", "  no wheel\n"}}}}},
       {},
       true,
       "pyannote.audio 설치 실패: no wheel"},
      {"the system Python lacks the module that brings pip (Debian without python3-venv)",
       {{"fail_when", {{{"arg", "import ensurepip"}, {"stderr", "ModuleNotFoundError: No module named 'ensurepip'"}}}}},
       {},
       true,
       "pip 설치 실패: 시스템 Python 에 pip 설치 모듈(ensurepip)이 없습니다. 터미널에서 "
       "'sudo apt install python3-venv' 를 실행한 뒤 다시 설치하세요."},
      {"bootstrap fails",
       {{"fail_when", {{{"arg", "ensurepip"}, {"stderr", "No module named ensurepip"}}}}},
       {},
       true,
       "pip 설치 실패: No module named ensurepip"},
      {"pip never answers",
       {{"fail_when", {{{"arg", "--version"}, {"stderr", "No module named pip"}}}}},
       {},
       true,
       "pip 설치 후에도 인식되지 않습니다(site-packages 활성화 문제 가능): No module named pip"},
      {"venv fails",
       {},
       {{"fail_when", {{{"arg", "venv"}, {"stderr", "Error: venv is broken\n"}}}}},
       true,
       "Python 설치 실패: Error: venv is broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a first install. With the environment of the previous case in place, the
    // steps for Python and pip could be skipped and their failures never reached.
    fs::remove_all(rt / "bin" / "python");
    fs::create_directories(env_python().parent_path());
    env_control(c.env);
    // Set in every round, even when empty, so that a failure configured for the system Python does
    // not carry over.
    qedrin::testing::set_standin_control(base, c.base);
    if (!c.torch_route) http.route("/whl/cpu/torch/", Route{"", 404});
    Status st = install();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.want);
    EXPECT_FALSE(diarize_env_installed());
    // The script is written only after the packages are in, so none of these failures may leave
    // one.
    EXPECT_FALSE(fs::exists(rt / "scripts" / "diarize.py"));
    // Puts the page back for the next case.
    http.route("/whl/cpu/torch/", Route{"ok"});
  }
}

// A machine without Python is told what to install, beside the system's text.
TEST_F(DiarizeSetupTest, ABaseThatCannotStartIsReportedByTheSystemText) {
  auto ctx = context();
  ctx.config.base_python = (rt / "no-such-python").string();
  Status st = install_diarize_env(ctx);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Python 설치 실패: 시스템 Python(" + ctx.config.base_python +
                            ")을 찾지 못했습니다. 터미널에서 'sudo apt install python3 python3-venv' 를 실행한 뒤 "
                            "다시 설치하세요. (No such file or directory)");
  EXPECT_FALSE(diarize_env_installed());
}

TEST_F(DiarizeSetupTest, AFailedReinstallNoLongerReadsAsInstalled) {
  ASSERT_TRUE(install().ok());
  ASSERT_TRUE(diarize_env_installed());
  // The Python, pip and torch steps still succeed, so the failure comes late. The marker of the
  // first install must be gone by then, or a half-replaced environment would count as ready.
  env_control({{"fail_when", {{{"arg", "pyannote.audio"}, {"stderr", "network down"}}}}});
  Status st = install();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "pyannote.audio 설치 실패: network down");
  EXPECT_FALSE(diarize_env_installed());
  // Follows from the missing marker: the interpreter is still there and could be asked.
  EXPECT_EQ(probe_torch_device(rt, system_runner()), "none");
}

TEST(ErrorTail, KeepsTheLastCharactersTrimmed) {
  // Each syllable takes three bytes in UTF-8. The limit counts characters, so 600 of them, 1800
  // bytes, are kept and none is cut in the middle.
  std::string hangul;
  for (int i = 0; i < 700; ++i) hangul += "가";
  std::string want;
  for (int i = 0; i < 600; ++i) want += "가";
  EXPECT_EQ(error_tail(hangul), want);
  EXPECT_EQ(error_tail("  \nboom\t\n"), "boom");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, and the rest of the text stays.
  EXPECT_EQ(error_tail("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(error_tail(""), "");
  // The last four characters are "ef" and two blanks, which trim to "ef". Trimming before cutting
  // would give "cdef".
  EXPECT_EQ(error_tail("abcdef  ", 4), "ef");
}

class DeviceProbeTest : public qedrin::testing::RuntimeDirTest {};

// Goes through the conditions in order: no interpreter, an interpreter without the marker, then
// both, where the answer depends on what the interpreter prints.
TEST_F(DeviceProbeTest, AnswersNoneCpuOrGpu) {
  const fs::path rt = runtime_.path();
  // Here the interpreter lies directly in bin/python, not in the bin folder of a venv as in the
  // tests above; the probe accepts this layout.
  const fs::path python = rt / "bin" / "python" / "python";
  const fs::path marker = rt / "bin" / "python" / ".pyannote_ready";
  EXPECT_EQ(probe_torch_device(rt, system_runner()), "none");  // nothing installed

  qedrin::testing::place_standin(rt, "python", "python");
  EXPECT_EQ(probe_torch_device(rt, system_runner()), "none");  // no ready marker

  qedrin::testing::write_file(marker, "ok");
  struct Case {
    nlohmann::json control;
    const char* want;
  };
  // Only "gpu", with surrounding blanks removed, counts as a GPU. Other spellings and a failed
  // start fall back to "cpu", even when the failing program printed "gpu".
  const Case cases[] = {
      {{{"probe", "cpu"}}, "cpu"},
      {{{"probe", "gpu"}}, "gpu"},
      {{{"probe", "gpu\n"}}, "gpu"},
      {{{"probe", "GPU"}}, "cpu"},
      {{{"probe", "gpu"}, {"exit_code", 1}, {"stderr", "ModuleNotFoundError: No module named 'torch'"}}, "cpu"},
  };
  for (const auto& c : cases) {
    qedrin::testing::set_standin_control(python, c.control);
    EXPECT_EQ(probe_torch_device(rt, system_runner()), c.want) << c.control.dump();
  }
  auto starts = qedrin::testing::standin_starts(python);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back(),
            (Args{"-c", "import torch,sys;sys.stdout.write('gpu' if torch.cuda.is_available() else 'cpu')"}));
}

TEST(GpuStatusCacheTest, AnswersFromTheCacheUntilForced) {
  GpuStatusCache cache;
  int probes = 0;
  // Changed between calls to make a stale answer visible: the cache must go on saying "none" until
  // it is forced, and afterwards keep the new value without a third probe.
  std::string state = "none";
  auto probe = [&] {
    ++probes;
    return state;
  };
  EXPECT_EQ(cache.get(false, probe), "none");
  state = "cpu";  // installed meanwhile
  EXPECT_EQ(cache.get(false, probe), "none");
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(cache.get(true, probe), "cpu");
  EXPECT_EQ(cache.get(false, probe), "cpu");
  EXPECT_EQ(probes, 2);
}

}  // namespace
}  // namespace qedrin::runtime
