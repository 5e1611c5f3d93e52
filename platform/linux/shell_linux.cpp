#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/shell.h"

#include "errno_text.h"

// POSIX has the program declare it; glibc declares it too only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration): see above

namespace kv::platform {
namespace {

constexpr const char* kOpener = "xdg-open";

Result<pid_t> spawnOpener(const std::string& target) {
  std::string program = kOpener;
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener and whatever it launches need none of our descriptors or console.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return makeError(errnoText(rc));
  return pid;
}

}  // namespace

Result<void> openWithShell(const std::string& target) {
  auto spawned = spawnOpener(target);
  if (!spawned) return spawned.error();
  int status = 0;
  while (::waitpid(spawned.value(), &status, 0) < 0) {
    if (errno != EINTR) return makeError(errnoText(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return makeError(std::string(kOpener) + " exit status " + std::to_string(WEXITSTATUS(status)));
  }
  return {};
}

void openDetached(const std::string& target) {
  auto spawned = spawnOpener(target);
  if (!spawned) return;
  // Reap our own child only, so it does not linger as a zombie.
  std::thread([pid = spawned.value()] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void showMessageBox(const std::string& title, const std::string& message) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending() != FALSE) gtk_main_iteration();
}

}  // namespace kv::platform
