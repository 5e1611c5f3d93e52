// Child processes started hidden, without a console, owning nothing of ours but
// the three standard handles, and tied to our own life so they never outlive us.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

struct ChildSpec {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the program name
  std::filesystem::path workingDir;    // empty: ours
  bool inputPipe = false;              // otherwise standard input reads nothing
  // Standard output and standard error both go here, written at the child's own
  // position (not appended). Empty: discarded.
  std::filesystem::path outputFile;
};

// The write end of a child's standard input. Closing it ends the child's input.
// Safe to use from another thread than the one that started the child.
class ChildInput {
 public:
  // Wide enough for either system's handle: a descriptor on Linux, a HANDLE on Windows.
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kNoHandle = -1;

  ChildInput() = default;
  explicit ChildInput(NativeHandle handle) : handle_(handle) {}
  ChildInput(ChildInput&& other) noexcept;
  ChildInput& operator=(ChildInput&& other) noexcept;
  ChildInput(const ChildInput&) = delete;
  ChildInput& operator=(const ChildInput&) = delete;
  ~ChildInput();

  // Writes everything; false when the child went away or the input is closed.
  bool writeAll(std::string_view data);
  void close();
  bool isOpen() const { return handle_ != kNoHandle; }

 private:
  NativeHandle handle_ = kNoHandle;
};

// One thread may ask `running` while another stops the child.
class ChildProcess {
 public:
  // Starts the child. A program that cannot be run is reported here, with the
  // system's reason, not as a child that exits at once.
  static Result<std::unique_ptr<ChildProcess>> start(const ChildSpec& spec);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the whole tree and reaps the child: never leaves a zombie or a runner.
  ~ChildProcess();

  int pid() const { return pid_; }
  // Hands out the standard-input pipe (once); an empty one when none was asked for.
  ChildInput takeInput();
  // True until the child has exited. Does not reap it, so the tree stays reachable.
  bool running() const;
  // Kills the child and every process of its tree, then waits for the child.
  void stopTree();
  // Waits for the child to exit and reaps it: its exit status, 128 + the signal
  // that ended it, or -1 when unknown.
  int wait();

 private:
  // What the system holds the child by besides its id: Windows keeps the process and
  // the job of its tree open (the id alone could be reused); Linux needs neither.
  struct SystemHandles {
    ChildInput::NativeHandle process = ChildInput::kNoHandle;
    ChildInput::NativeHandle job = ChildInput::kNoHandle;
  };

  ChildProcess(int pid, ChildInput::NativeHandle inputHandle) : pid_(pid), input_(inputHandle) {}
  ChildProcess(int pid, ChildInput::NativeHandle inputHandle, SystemHandles system)
      : pid_(pid), input_(inputHandle), system_(system) {}
  void reap();

  int pid_;
  ChildInput input_;
  SystemHandles system_;
  std::mutex reapMutex_;
  std::atomic<bool> reaped_{false};
  int exitStatus_ = -1;
};

}  // namespace kv::platform
