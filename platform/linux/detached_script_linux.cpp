#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/detached_script.h"

#include "errno_text.h"
#include "fork_exec.h"

namespace kv::platform {
namespace {

constexpr const char* kInterpreter = "/bin/sh";
using forkexec::reportAndExit;

[[noreturn]] void becomeInterpreter(char* const* argv, int reportHandle) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the forked child has one thread
  // Ignored signals stay ignored across exec; the script starts with the defaults.
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  int input = ::open("/dev/null", O_RDONLY);
  int output = ::open("/dev/null", O_WRONLY);
  if (input < 0 || output < 0) reportAndExit(reportHandle, errno);
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) {
    reportAndExit(reportHandle, errno);
  }
  forkexec::markInheritedHandlesCloseOnExec();
  ::execv(kInterpreter, argv);
  reportAndExit(reportHandle, errno);
}

}  // namespace

Result<void> startDetachedScript(const std::filesystem::path& script) {
  std::string interpreter = kInterpreter;
  std::string scriptText = script.string();
  char* argv[] = {interpreter.data(), scriptText.data(), nullptr};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return makeError(errnoText(errno));
  // Two forks: the middle process makes a new session and ends at once, so the script is adopted
  // by the system rather than being our child, and nothing of ours waits for it or ends it.
  const pid_t middle = ::fork();
  if (middle < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return makeError(errnoText(error));
  }
  if (middle == 0) {
    ::close(report[0]);
    if (::setsid() < 0) reportAndExit(report[1], errno);
    const pid_t runner = ::fork();
    if (runner < 0) reportAndExit(report[1], errno);
    if (runner > 0) ::_exit(0);
    becomeInterpreter(argv, report[1]);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes at exec (or carries the reason it failed).
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return makeError(errnoText(error));
  return {};
}

}  // namespace kv::platform
