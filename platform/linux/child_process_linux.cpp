#include "platform/child_process.h"

#include "errno_text.h"
#include "fork_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kv::platform {
namespace {

constexpr int kBusyRetries = 50;
constexpr long kBusyPauseNanoseconds = 20'000'000;

void closeQuietly(int& handle) {
  if (handle >= 0) {
    ::close(handle);
    handle = -1;
  }
}

// The parent-death signal fires when the *thread* that forked ends, not the
// process. Children are therefore forked from one thread that lives as long as
// the process, so a core started from a short-lived task is not killed with it.
class Spawner {
 public:
  static Spawner& instance() {
    // Deliberately never destroyed: the thread must outlive every static destructor.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  template <class F>
  auto run(F job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

using forkexec::markInheritedHandlesCloseOnExec;
using forkexec::reportAndExit;

struct Prepared {
  std::string executable;
  std::vector<std::string> arguments;
  std::string workingDir;
  std::vector<char*> argv;
};

struct Forked {
  int pid = -1;
  int error = 0;
  std::string what;
};

Forked forkChild(Prepared& prepared, int inputRead, int outputHandle) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno, "pipe"};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {-1, error, "fork"};
  }
  if (pid == 0) {
    ::close(report[0]);
    // Its own session: no controlling terminal, and a process group we can end whole.
    if (::setsid() < 0) reportAndExit(report[1], errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(report[1], errno);
    // The parent may have died before the signal was armed.
    if (::getppid() != parent) ::_exit(forkexec::kSetupFailed);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the forked child has one thread
    ::signal(SIGPIPE, SIG_DFL);
    int input = inputRead >= 0 ? inputRead : ::open("/dev/null", O_RDONLY);
    int output = outputHandle >= 0 ? outputHandle : ::open("/dev/null", O_WRONLY);
    if (input < 0 || output < 0) reportAndExit(report[1], errno);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0) {
      reportAndExit(report[1], errno);
    }
    markInheritedHandlesCloseOnExec();
    if (!prepared.workingDir.empty() && ::chdir(prepared.workingDir.c_str()) != 0) {
      reportAndExit(report[1], errno);
    }
    // A program file that another process still holds open for writing cannot be run
    // ("Text file busy"); such a hold is brief (a program started elsewhere between its
    // fork and its exec), so the exec is tried again for a while before giving up.
    for (int tries = 0;; ++tries) {
      ::execv(prepared.executable.c_str(), prepared.argv.data());
      if (errno != ETXTBSY || tries >= kBusyRetries) break;
      struct timespec pause {0, kBusyPauseNanoseconds};
      ::nanosleep(&pause, nullptr);
    }
    reportAndExit(report[1], errno);
  }
  ::close(report[1]);
  // Returns at exec or at a reported failure, so the child has its own group by then.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {-1, error, "exec"};
  }
  return {pid, 0, {}};
}

}  // namespace

bool ChildInput::writeAll(std::string_view data) {
  while (!data.empty()) {
    if (handle_ < 0) return false;
    // A socket rather than a pipe, so a vanished reader is an error, not SIGPIPE.
    ssize_t sent = ::send(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void ChildInput::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildSpec& spec) {
  Prepared prepared;
  prepared.executable = spec.executable.string();
  prepared.workingDir = spec.workingDir.string();
  prepared.arguments.push_back(prepared.executable);
  for (const auto& argument : spec.arguments) prepared.arguments.push_back(argument);
  for (auto& argument : prepared.arguments) prepared.argv.push_back(argument.data());
  prepared.argv.push_back(nullptr);

  int input[2] = {-1, -1};
  if (spec.inputPipe && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    return makeError(std::string("socketpair: ") + errnoText(errno));
  }
  if (input[1] >= 0) ::shutdown(input[1], SHUT_RD);
  int output = -1;
  if (!spec.outputFile.empty()) {
    output = ::open(spec.outputFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (output < 0) {
      int error = errno;
      closeQuietly(input[0]);
      closeQuietly(input[1]);
      return makeError(spec.outputFile.string() + ": " + errnoText(error));
    }
  }

  Forked forked = Spawner::instance().run([&] { return forkChild(prepared, input[0], output); });
  closeQuietly(input[0]);
  closeQuietly(output);
  if (forked.pid < 0) {
    closeQuietly(input[1]);
    if (forked.what == "exec") {
      return makeError("exec " + prepared.executable + ": " + errnoText(forked.error));
    }
    return makeError(forked.what + ": " + errnoText(forked.error));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(forked.pid, input[1]));
}

ChildProcess::~ChildProcess() { stopTree(); }

ChildInput ChildProcess::takeInput() {
  std::lock_guard lock(reapMutex_);
  return std::move(input_);
}

bool ChildProcess::running() const {
  if (reaped_) return false;
  siginfo_t info{};
  // WNOWAIT keeps an exited child a zombie until stopTree, so its process group
  // id cannot be reused by a stranger before we signal the group.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

void ChildProcess::stopTree() {
  std::lock_guard lock(reapMutex_);
  input_.close();
  if (reaped_) return;
  // The group id is the child's id and stays reserved until the child is reaped.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  reap();
}

int ChildProcess::wait() {
  // Waits without reaping and without the lock, so stopTree can still end the tree meanwhile.
  siginfo_t info{};
  while (!reaped_ && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(reapMutex_);
  reap();
  return exitStatus_;
}

void ChildProcess::reap() {
  if (reaped_) return;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  reaped_ = true;
}

}  // namespace kv::platform
