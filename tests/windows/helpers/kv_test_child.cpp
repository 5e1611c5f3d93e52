// A small program the Windows tests start as a child, so they rely on no system tool.
//   kv_test_child echo             copies standard input to standard output until it ends
//   kv_test_child cwd              prints its working folder
//   kv_test_child args ...         prints each argument as the C runtime split it, NUL after each
//   kv_test_child both             writes "out1 " and "err " and "out2" to standard output, error, output
//   kv_test_child exit N           ends with status N
//   kv_test_child sleep            waits until it is killed
//   kv_test_child spawn FILE       starts "sleep" as its own child, writes that child's id to FILE, waits
//   kv_test_child parent FILE      starts "spawn FILE" through kv::platform::ChildProcess and waits, so a
//                                  test can end this process alone and see what becomes of the tree
// It writes through WriteFile so no text-mode conversion touches what the tests compare.
// Links kv_platform (for "parent" only).
#include <windows.h>

#include "platform/child_process.h"

#include <cstdlib>
#include <memory>
#include <cwchar>
#include <string>

namespace {

void writeTo(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t* text) {
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 1) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  out.pop_back();
  return out;
}

int echo() {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    writeTo(STD_OUTPUT_HANDLE, std::string(buffer, got));
  }
  return 0;
}

std::wstring ownPath() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return length == 0 || length == MAX_PATH ? std::wstring() : std::wstring(self, length);
}

int spawn(const wchar_t* pidFile) {
  const std::wstring self = ownPath();
  if (self.empty()) return 2;
  std::wstring line = L"\"" + self + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &started)) {
    return 3;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  std::string pid = std::to_string(started.dwProcessId);
  HANDLE file = CreateFileW(pidFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  CloseHandle(file);
  Sleep(INFINITE);
  return 0;
}

int parent(const wchar_t* pidFile) {
  auto child =
      kv::platform::ChildProcess::start(kv::platform::ChildSpec{ownPath(), {"spawn", utf8(pidFile)}, {}, false, {}});
  if (!child) return 5;
  // Kept until this process is ended from outside; its destructor never gets to run.
  std::unique_ptr<kv::platform::ChildProcess> kept = std::move(child).value();
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring mode = argv[1];
  if (mode == L"echo") return echo();
  if (mode == L"cwd") {
    wchar_t folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    writeTo(STD_OUTPUT_HANDLE, utf8(std::wstring(folder, length).c_str()));
    return 0;
  }
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) writeTo(STD_OUTPUT_HANDLE, utf8(argv[i]) + std::string(1, '\0'));
    return 0;
  }
  if (mode == L"both") {
    writeTo(STD_OUTPUT_HANDLE, "out1 ");
    writeTo(STD_ERROR_HANDLE, "err ");
    writeTo(STD_OUTPUT_HANDLE, "out2");
    return 0;
  }
  if (mode == L"exit" && argc > 2) return std::wcstol(argv[2], nullptr, 10);
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"spawn" && argc > 2) return spawn(argv[2]);
  if (mode == L"parent" && argc > 2) return parent(argv[2]);
  return 64;
}
