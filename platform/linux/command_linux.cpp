/*
 * Runs a program found through PATH and captures its standard output and standard error together
 * in one string, under a time limit. The parent closes its copy of the pipe's write end, then
 * polls and reads until end of file, a failure or the deadline. If the deadline passes, the
 * command's process group is killed. After a successful spawn the child is reaped on every path,
 * and the outcome pairs the captured text with an error for a spawn failure, an overrun, a wait
 * failure or an unsuccessful exit.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/command.h"

#include "errno_text.h"

// POSIX has the program declare it; glibc declares it too only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration): see above

namespace kv::platform {
namespace {

constexpr std::size_t kReadChunk = 4096;

// Closes its descriptor when destroyed, so early returns release both pipe ends; copying is
// disabled so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

// Returns the raw wait status, retrying after EINTR, or -1 with errno set on any other failure.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// For example, exit(3) gives "exit status 3"; a kill by SIGKILL gives the signal's description, or
// its number if there is none.
std::string statusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // sigdescr_np is strsignal's text without its shared buffer.
    const char* description = ::sigdescr_np(WTERMSIG(status));
    return "signal: " + (description ? std::string(description) : std::to_string(WTERMSIG(status)));
  }
  return "ended abnormally";
}

}  // namespace

CommandOutcome runCapture(const std::string& program, const std::vector<std::string>& arguments,
                          Milliseconds timeLimit) {
  CommandOutcome outcome;
  int ends[2] = {-1, -1};
  // Close-on-exec keeps both ends out of the child; the dup2 actions below give the child fresh
  // copies without that flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    outcome.error = makeError(program + ": " + errnoText(errno));
    return outcome;
  }
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);
  // Nothing of ours beyond the three: a handle another thread has open for writing (the
  // core executable being unpacked) would otherwise keep that file busy while the command runs.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // A group of its own, so a command that overruns is stopped together with its children.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int spawnError = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // Without this the pipe never reaches end of file, since this process would still hold a writer.
  writeEnd.reset();
  if (spawnError != 0) {
    outcome.error = makeError(program + ": " + errnoText(spawnError));
    return outcome;
  }

  // Each round polls only for the time left, so the limit covers all reads together.
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  bool overran = false;
  char buffer[kReadChunk];
  for (;;) {
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      overran = true;
      break;
    }
    pollfd watch{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Timeout: the next round finds no time left and marks the overrun.
    if (ready == 0) continue;
    ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end of file; a read error also ends the loop, but does not count as an
    // overrun.
    if (got <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  if (overran) ::kill(-pid, SIGKILL);
  int status = waitForExit(pid);

  if (overran) {
    outcome.error = makeError(program + ": time limit of " + std::to_string(timeLimit.count()) + " ms exceeded");
  } else if (status < 0) {
    outcome.error = makeError(program + ": " + errnoText(errno));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.error = makeError(statusText(status));
  }
  return outcome;
}

}  // namespace kv::platform
