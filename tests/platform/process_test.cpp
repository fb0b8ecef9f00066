/*
 * Starts small system programs to check how children are launched, read, waited for and ended.
 * run() covers the simple path: it builds a spec, captures both outputs and returns them with the
 * exit status. Tests about lifetime call spawn() and keep the child handle, then look in /proc
 * through process_state() to tell a running process from a zombie or one that is gone. The last
 * test starts this same binary again, with a variable that makes death_helper play a parent that
 * dies.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_modes.h"

namespace qedrin::platform {
namespace {

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // The name in parentheses may itself hold spaces or a ')', so the last one is the sure landmark.
  // In "7 (sh) S 1" it is at index 5 and the state at 7.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Gone, or a zombie left to whoever adopted it: no longer running either way.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    char s = process_state(pid);
    if (s == 0 || s == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

SpawnSpec spec(std::string program, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {}) {
  SpawnSpec s;
  s.program = std::move(program);
  s.args = std::move(args);
  s.env = std::move(env);
  return s;
}

SpawnSpec quiet(std::string program, std::vector<std::string> args) {
  SpawnSpec s = spec(std::move(program), std::move(args));
  s.out = s.err = ChildOutput::null;
  return s;
}

Captured run(std::string program, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {}) {
  auto r = run_captured(spec(std::move(program), std::move(args), std::move(env)));
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed start is
  // recorded here and an empty result goes back.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Captured{};
}

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  // printf repeats its format for each further argument, so the brackets show where each one
  // begins and ends. A shell would have expanded $HOME and * and split at the semicolon.
  auto c = run("/usr/bin/printf", {"[%s]\n", "통화 녹음 1.m4a", "$HOME", "a;b|c", "*"});
  EXPECT_EQ(c.out, "[통화 녹음 1.m4a]\n[$HOME]\n[a;b|c]\n[*]\n");
  EXPECT_TRUE(c.status.success());
}

TEST(Process, WhatAChildCreatesIsItsOwnersAlone) {
  qedrin::testing::UsualUmask usual;
  const auto dir = std::filesystem::temp_directory_path() / ("qedrin-process-umask-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // The first argument after the script becomes $0, so the path needs no quoting of its own. The
  // modes below are what mkdir's 0777 and the redirection's 0666 become under a umask of 077.
  auto c = run("/bin/sh", {"-c", "mkdir \"$0\" && echo x > \"$0/file\"", dir.string()});
  EXPECT_TRUE(c.status.success()) << c.err;
  EXPECT_EQ(qedrin::testing::mode_of(dir), 0700u);
  EXPECT_EQ(qedrin::testing::mode_of(dir / "file"), 0600u);
  std::filesystem::remove_all(dir);
}

TEST(Process, StandardInputIsEmptyAndBothOutputsAreCaptured) {
  // cat copies standard input first: it would hang on an input left open, and any bytes there
  // would come before "out".
  auto c = run("/bin/sh", {"-c", "cat; echo out; echo err >&2"});
  EXPECT_EQ(c.out, "out\n");
  EXPECT_EQ(c.err, "err\n");
}

TEST(Process, EnvironmentIsInheritedWithAdditions) {
  ::setenv("QEDRIN_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("QEDRIN_PROCESS_TEST_SWAP", "old", 1);
  auto c = run("/bin/sh", {"-c", "echo $QEDRIN_PROCESS_TEST_KEEP $QEDRIN_PROCESS_TEST_SWAP $HF_TOKEN"},
               {{"QEDRIN_PROCESS_TEST_SWAP", "new"}, {"HF_TOKEN", "t 1"}});
  EXPECT_EQ(c.out, "kept new t 1\n");
}

TEST(Process, ExitCodesAndSignals) {
  // A child ended by signal n reports code 128 + n, as shells do: kill -9 gives 137.
  struct Case {
    const char* script;
    int code;
    int signal;
  } cases[] = {{"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -9 $$", 128 + 9, 9}, {"kill -15 $$", 128 + 15, 15}};
  for (const auto& c : cases) {
    auto r = run("/bin/sh", {"-c", c.script});
    EXPECT_EQ(r.status.code, c.code) << c.script;
    EXPECT_EQ(r.status.signal, c.signal) << c.script;
    EXPECT_EQ(r.status.success(), c.code == 0) << c.script;
  }
}

TEST(Process, StartFailureGivesTheSystemText) {
  // The failed start is reported by spawn itself, not later as an exit status.
  auto r = spawn(spec("/nonexistent/ffmpeg", {}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
  auto noexec = spawn(spec("/tmp", {}));
  ASSERT_FALSE(noexec.ok());
  EXPECT_EQ(noexec.error(), "Permission denied");
}

TEST(Process, ChildLeadsItsOwnProcessGroup) {
  auto r = spawn(spec("/bin/cat", {"/proc/self/stat"}));
  ASSERT_TRUE(r.ok());
  std::string stat = read_lf_chunks(r->stdout_fd().get(), nullptr);
  ASSERT_TRUE(r->wait().ok());
  // Fields after the name: state ppid pgrp ...
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp;
  fields >> state >> ppid >> pgrp;
  // A process whose group id equals its own id leads that group.
  EXPECT_EQ(pgrp, std::to_string(r->pid()));
  EXPECT_EQ(ppid, std::to_string(::getpid()));
}

TEST(Process, KillTreeEndsChildAndGrandchildAndLeavesNoZombie) {
  auto r = spawn(spec("/bin/sh", {"-c", "sleep 100 & echo $!; wait"}));
  ASSERT_TRUE(r.ok());
  std::string line;
  // Read one byte at a time up to the line feed: the background sleep also holds the pipe open, so
  // reading to the end would wait for it.
  char ch;
  while (::read(r->stdout_fd().get(), &ch, 1) == 1 && ch != '\n') line += ch;
  pid_t grandchild = std::stoi(line);
  pid_t child = r->pid();
  r->kill_tree();
  auto st = r->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_EQ(process_state(child), 0);  // reaped
  EXPECT_TRUE(ends_within(grandchild, std::chrono::seconds(1)));
}

TEST(Process, ExitedChildKeepsItsIdUntilReaped) {
  auto r = spawn(spec("/bin/true", {}));
  ASSERT_TRUE(r.ok());
  // Waits for the exit without reaping. While the zombie remains, the kernel cannot give its id to
  // another process, so the later kill_tree cannot hit a stranger.
  ASSERT_TRUE(r->wait_exited().ok());
  EXPECT_EQ(process_state(r->pid()), 'Z');  // exited, id still ours
  r->kill_tree();                           // harmless on our own zombie
  auto st = r->reap();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
  EXPECT_EQ(process_state(r->pid()), 0);
}

TEST(Process, DroppingAChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto r = spawn(quiet("/bin/sleep", {"100"}));
    ASSERT_TRUE(r.ok());
    pid = r->pid();
  }
  // Killing alone would leave a 'Z' here; 0 shows that the child was also waited for before the
  // block ended.
  EXPECT_EQ(process_state(pid), 0);
}

TEST(Process, ChunksEndAfterLineFeedOrAtTheEnd) {
  struct Case {
    std::string input;
    std::vector<std::string> chunks;
  } cases[] = {
      {"", {}},
      {"a\nb\r\nc", {"a\n", "b\r\n", "c"}},
      {"frame=1\rframe=2\rframe=3\n", {"frame=1\rframe=2\rframe=3\n"}},
      {"\n\n", {"\n", "\n"}},
      {std::string(20000, 'x') + "\ny", {std::string(20000, 'x') + "\n", "y"}},  // longer than the buffer
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      (void)!::write(fds[1], c.input.data(), c.input.size());
      ::close(fds[1]);
    });
    std::vector<std::string> got;
    // Each view is copied into a string during the call, so the list does not depend on the
    // reader's buffer.
    std::string all = read_lf_chunks(fds[0], [&](std::string_view ch) { got.emplace_back(ch); });
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(got, c.chunks);
    EXPECT_EQ(all, c.input);
  }
}

TEST(Process, FindOnPath) {
  EXPECT_EQ(find_on_path("sh"), "/usr/bin/sh") << "or /bin/sh first on PATH";
  EXPECT_EQ(find_on_path("no-such-program-qedrin"), "");
  // A name with a slash is not searched for, even though this file exists.
  EXPECT_EQ(find_on_path("/bin/sh"), "");
}

// When this test binary is started by ChildrenDieWithTheProgram, it starts a
// sleeper, prints its id and dies abruptly, before any test runs.
const bool death_helper = [] {
  if (!std::getenv("QEDRIN_PROCESS_DEATH_HELPER")) return false;
  // quiet() keeps the sleeper off the helper's output pipe; if it held that pipe, the test's read
  // could not end before the sleeper did.
  auto r = spawn(quiet("/bin/sleep", {"100"}));
  if (!r.ok()) ::_exit(1);
  std::string line = std::to_string(r->pid()) + "\n";
  (void)!::write(1, line.data(), line.size());
  ::kill(::getpid(), SIGKILL);
  return true;
}();

TEST(Process, ChildrenDieWithTheProgram) {
  auto r = spawn(spec("/proc/self/exe", {}, {{"QEDRIN_PROCESS_DEATH_HELPER", "1"}}));
  ASSERT_TRUE(r.ok());
  std::string out = read_lf_chunks(r->stdout_fd().get(), nullptr);
  auto st = r->wait();
  ASSERT_TRUE(st.ok());
  // SIGKILL runs no destructors, so the helper's child handle cannot have ended the sleeper; its
  // end must come from the parent's death alone.
  EXPECT_EQ(st->signal, SIGKILL);
  ASSERT_FALSE(out.empty());
  pid_t sleeper = std::stoi(out);
  EXPECT_TRUE(ends_within(sleeper, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace qedrin::platform
