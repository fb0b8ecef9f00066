/*
 * Starts programs with fork and exec and keeps hold of the process until it is reaped. spawn
 * builds the argument and environment arrays and the pipes, hands the fork to one long-lived
 * thread, then reads a status pipe to learn whether exec worked. The Child it returns owns the
 * process id and the read ends of the output pipes. A caller drains the output first and then
 * waits, the order run_captured follows, because a full pipe would block the child.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace qedrin::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string os_error(int e) { return std::strerror(e); }

// The parent-death signal fires when the *thread* that forked dies, so every
// fork happens on one thread that lives as long as the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner();  // never destroyed: its thread never ends
    return *s;
  }

  // Queues the job for the fork thread and blocks until its result comes back through the future.
  // A job must not call run itself: the one thread would wait for its own later work.
  template <typename F>
  auto run(F&& f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto fut = task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return fut.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// Leaves out inherited entries whose name the spec also sets, then appends the spec's own. With
// LANG=C in the spec, an inherited LANG=en goes but LANGUAGE=en stays, because whole names are
// compared.
std::vector<std::string> build_env(const SpawnSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view key = kv.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : spec.env) replaced = replaced || k == key;
    if (!replaced) env.emplace_back(kv);
  }
  for (const auto& [k, v] : spec.env) env.push_back(k + "=" + v);
  return env;
}

// The pointers borrow from v, so v must outlive the result and stay unchanged. execve finds the
// end of the array by the closing null.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void report_and_exit(int status_fd) {
  int e = errno;
  ssize_t n = ::write(status_fd, &e, sizeof e);
  (void)n;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void child_exec(pid_t parent, int null_fd, int out_fd, int err_fd, int status_fd, const char* program,
                             char* const* argv, char* const* envp) {
  auto fail = [status_fd]() { report_and_exit(status_fd); };
  // The order matters: a parent that dies before prctl sends no signal, so its death is looked for
  // afterwards by comparing parent ids.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  ::setpgid(0, 0);
  // A signal mask and ignored signals survive exec, so both go back to their defaults for the new
  // program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  // Copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 stay open in the program while
  // the originals close at exec.
  if (::dup2(null_fd, 0) < 0) fail();
  if (::dup2(out_fd, 1) < 0) fail();
  if (::dup2(err_fd, 2) < 0) fail();
  // Engines, ffmpeg and the speaker-separation setup write only into the
  // runtime folder and the archive, which stay their owner's alone.
  ::umask(077);
  ::execve(program, argv, envp);
  report_and_exit(status_fd);
}

}  // namespace

// Taking the id leaves the source with 0, so its destructor finds nothing running and spares the
// child that has moved.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      reaped_(o.reaped_),
      status_(o.status_),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  if (running()) {
    kill_tree();
    (void)reap();
  }
}

Status Child::wait_exited() {
  if (!running()) return ok_status();
  siginfo_t info{};
  for (;;) {
    // WNOWAIT keeps the zombie, so running() stays true and kill_tree can still reach the rest of
    // the group before reap.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return ok_status();
    if (errno != EINTR) return err(os_error(errno));
  }
}

Result<ExitStatus> Child::reap() {
  if (pid_ <= 0) return err("프로세스가 없습니다");
  if (reaped_) return status_;
  int st = 0;
  for (;;) {
    if (::waitpid(pid_, &st, 0) == pid_) break;
    if (errno != EINTR) return err(os_error(errno));
  }
  reaped_ = true;
  // A child killed by SIGKILL gives signal 9 and code 137; one that exits with 3 gives signal 0
  // and code 3.
  if (WIFSIGNALED(st)) {
    status_.signal = WTERMSIG(st);
    status_.code = 128 + status_.signal;
  } else {
    status_.code = WEXITSTATUS(st);
  }
  return status_;
}

Result<ExitStatus> Child::wait() {
  QEDRIN_TRY_STATUS(wait_exited());
  return reap();
}

void Child::kill_tree() {
  if (running()) kill_process_group(pid_);
}

void kill_process_group(pid_t pid) {
  // A negative target means the group. Zero is kept out because kill would then hit the caller's
  // own group.
  if (pid > 0) ::kill(-pid, SIGKILL);
}

Result<Child> spawn(const SpawnSpec& spec) {
  std::vector<std::string> argv_s;
  argv_s.push_back(spec.program);
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_s = build_env(spec);
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<char*> envp = c_strings(env_s);

  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return err(os_error(errno));
  int fds[2];
  UniqueFd out_r, out_w, err_r, err_w;
  if (spec.out == ChildOutput::pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error(errno));
    out_r = UniqueFd(fds[0]);
    out_w = UniqueFd(fds[1]);
  }
  if (spec.err == ChildOutput::pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error(errno));
    err_r = UniqueFd(fds[0]);
    err_w = UniqueFd(fds[1]);
  }
  // A successful exec closes the child's write end, so the parent reads end of file. If a step in
  // the child fails, report_and_exit sends its errno through here instead.
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error(errno));
  UniqueFd status_r(fds[0]), status_w(fds[1]);

  const int child_out = out_w.valid() ? out_w.get() : null_fd.get();
  const int child_err = err_w.valid() ? err_w.get() : null_fd.get();
  const pid_t parent = ::getpid();

  pid_t pid = Spawner::instance().run([&]() -> pid_t {
    pid_t p = ::fork();
    if (p == 0)
      child_exec(parent, null_fd.get(), child_out, child_err, status_w.get(), argv[0], argv.data(), envp.data());
    // errno belongs to the fork thread, so a failure travels back as a negative number: EAGAIN, 11
    // on Linux, arrives as -11.
    return p < 0 ? -errno : p;
  });
  if (pid < 0) return err(os_error(-pid));
  ::setpgid(pid, pid);  // also from here, so the group exists before we return
  // The parent's write ends have to go: while one is open, neither the read below nor a later
  // reader of the output would see end of file.
  status_w.reset();
  out_w.reset();
  err_w.reset();

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_r.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);

  Child child;
  child.pid_ = pid;
  if (n > 0) {
    (void)child.reap();
    return err(os_error(child_errno));
  }
  child.out_ = std::move(out_r);
  child.err_ = std::move(err_r);
  return child;
}

std::string find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return {};
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string cand = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// If one read brings "ab", a line feed and "cd", and the next brings "e" and a line feed, the
// callback gets 3 bytes, then the 4 bytes of "cde" and its line feed. Its view points into the
// growing text, which may move on the next read, so it must not be kept.
std::string read_lf_chunks(int fd, const std::function<void(std::string_view chunk)>& on_chunk) {
  std::string all;
  if (fd < 0) return all;
  std::size_t chunk_start = 0;  // start of the chunk not yet handed over
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t scan_from = all.size();
    all.append(buf, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = all.find('\n', scan_from)) != std::string::npos; scan_from = lf + 1) {
      if (on_chunk) on_chunk(std::string_view(all).substr(chunk_start, lf + 1 - chunk_start));
      chunk_start = lf + 1;
    }
  }
  if (chunk_start < all.size() && on_chunk) on_chunk(std::string_view(all).substr(chunk_start));
  return all;
}

Result<Captured> run_captured(const SpawnSpec& spec) {
  auto child = spawn(spec);
  if (!child) return std::move(child).take_error();
  Captured cap;
  pollfd pfd[2] = {{child->stdout_fd().get(), POLLIN, 0}, {child->stderr_fd().get(), POLLIN, 0}};
  std::string* sinks[2] = {&cap.out, &cap.err};
  char buf[8192];
  // A pipe ends when its last writer closes it, so a descendant that inherited one keeps this loop
  // going after the child itself has exited.
  for (;;) {
    int open_count = (pfd[0].fd >= 0) + (pfd[1].fd >= 0);
    if (open_count == 0) break;
    int r = ::poll(pfd, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (pfd[i].fd < 0 || pfd[i].revents == 0) continue;
      ssize_t n = ::read(pfd[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pfd[i].fd = -1;  // negative fds are skipped by poll
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  auto st = child->wait();
  if (!st) return std::move(st).take_error();
  cap.status = *st;
  return cap;
}

}  // namespace qedrin::platform
