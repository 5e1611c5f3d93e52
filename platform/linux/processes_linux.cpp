/*
 * Lists and inspects processes through the kernel's /proc tree. processSnapshot takes each numeric
 * /proc entry and reads its stat fields through statFieldsOf to get the parent id and the
 * kernel-thread flag. It names each process by its executable's file name, or else by its short
 * command name. processCpuSeconds turns the tick counts in the same stat fields into seconds.
 */
#include "platform/processes.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "platform/system.h"
#include "proc_text.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kProc = "/proc";
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<int> asPid(const std::string& text) {
  int pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // Accepts only a whole positive number, so entries such as "self" or "12abc" are skipped.
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::vector<std::string>> statFields(int pid) {
  // A missing stat file becomes empty text, which has no ')' and so gives nothing.
  return statFieldsOf(readSmallFile(kProc / std::to_string(pid) / "stat").value_or(""));
}

// The per-process flags word (field 9 of the file, 7 after "(name)") marks kernel threads.
bool isKernelThread(const std::vector<std::string>& fields) {
  constexpr std::size_t kFlags = 6;
  constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
  if (fields.size() <= kFlags) return false;
  unsigned long flags = 0;
  const auto& text = fields[kFlags];
  // A flags field that does not parse counts as not a kernel thread.
  if (std::from_chars(text.data(), text.data() + text.size(), flags).ec != std::errc()) return false;
  return (flags & kKernelThreadFlag) != 0;
}

}  // namespace

std::optional<std::vector<std::string>> statFieldsOf(std::string_view stat) {
  // Searching from the end finds the real closing parenthesis: "42 (a) b) S 1" gives the fields S
  // and 1.
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
  return fields;
}

std::optional<std::vector<ProcessInfo>> processSnapshot() {
  std::error_code error;
  fs::directory_iterator entries(kProc, error);
  if (error) return std::nullopt;
  std::vector<ProcessInfo> processes;
  for (const auto& entry : entries) {
    auto pid = asPid(entry.path().filename().string());
    if (!pid) continue;
    ProcessInfo info;
    info.pid = *pid;
    auto fields = statFields(*pid);
    if (!fields) continue;  // ended while we looked
    // Index 1 is the parent id; a value that does not parse leaves 0.
    if (fields->size() > 1) info.parentPid = asPid((*fields)[1]).value_or(0);
    info.kernelThread = isKernelThread(*fields);
    // The executable's own file name, as a snapshot on Windows gives it; the
    // short command name for kernel threads and processes we may not inspect.
    std::string image = processImagePath(*pid);
    if (!image.empty()) {
      info.name = fs::path(image).filename().string();
    } else {
      std::string comm = readSmallFile(kProc / std::to_string(*pid) / "comm").value_or("");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      info.name = comm;
    }
    processes.push_back(std::move(info));
  }
  return processes;
}

std::string processImagePath(int pid) {
  std::error_code error;
  fs::path target = fs::read_symlink(kProc / std::to_string(pid) / "exe", error);
  if (error) return {};
  std::string text = target.string();
  // The kernel adds this suffix once the running file has been removed; it is stripped to leave
  // the plain path.
  if (text.size() > kDeletedSuffix.size() && text.ends_with(kDeletedSuffix)) {
    text.resize(text.size() - kDeletedSuffix.size());
  }
  return text;
}

std::optional<double> processCpuSeconds(int pid) {
  auto fields = statFields(pid);
  // utime and stime are fields 14 and 15 of the file, 12 and 13 after "(name)".
  constexpr std::size_t kUserTime = 11;
  constexpr std::size_t kSystemTime = 12;
  if (!fields || fields->size() <= kSystemTime) return std::nullopt;
  unsigned long long user = 0;
  unsigned long long system = 0;
  const auto& u = (*fields)[kUserTime];
  const auto& s = (*fields)[kSystemTime];
  if (std::from_chars(u.data(), u.data() + u.size(), user).ec != std::errc() ||
      std::from_chars(s.data(), s.data() + s.size(), system).ec != std::errc()) {
    return std::nullopt;
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  // For example, 250 user ticks plus 50 system ticks at 100 ticks a second give 3.0 seconds.
  return static_cast<double>(user + system) / static_cast<double>(ticks);
}

// Ids of zero or below are refused, since kill would take them as process groups or as every
// process.
bool killProcess(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

}  // namespace kv::platform
