/*
 * Joins a program and its arguments into one Windows command line. Backslashes are doubled only
 * where a quote follows, so each argument reads back unchanged. Program names and script paths
 * holding a quote or NUL, and arguments holding NUL, are refused.
 */
#include "platform/windows_command_line.h"

namespace kv::platform {
namespace {

constexpr std::string_view kNeedsQuotes = " \t\n\v\"";

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string quoteWindowsArgument(std::string_view argument) {
  // An empty argument falls through and becomes "", so it is not lost.
  if (!argument.empty() && argument.find_first_of(kNeedsQuotes) == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and one more makes the quote literal.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Trailing backslashes are followed by our closing quote, so they are doubled too.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

Result<std::string> windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  if (program.empty() || program.find('"') != std::string_view::npos || holdsNul(program)) {
    return makeError("invalid program name: " + std::string(program.substr(0, program.find('\0'))));
  }
  std::string line;
  // The program is only wrapped in quotes, never escaped, which is why a quote in it was refused
  // above.
  if (program.find_first_of(" \t") != std::string_view::npos) {
    line.append("\"").append(program).append("\"");
  } else {
    line.append(program);
  }
  for (const auto& argument : arguments) {
    if (holdsNul(argument)) return makeError("argument holds a NUL character");
    line.push_back(' ');
    line.append(quoteWindowsArgument(argument));
  }
  return line;
}

Result<std::string> cmdScriptCommandLine(std::string_view interpreter, std::string_view script) {
  if (script.empty() || script.find('"') != std::string_view::npos || holdsNul(script)) {
    return makeError("invalid script path: " + std::string(script.substr(0, script.find('\0'))));
  }
  auto line = windowsCommandLine(interpreter, {"/C"});
  // An invalid interpreter name returns its own error unchanged.
  if (!line) return line;
  std::string text = std::move(line).value();
  // The path gets two pairs of quotes, as in ""C:\a b\x.cmd"". A quote inside the path would end
  // them early, hence the check above.
  text.append(" \"\"").append(script).append("\"\"");
  return text;
}

}  // namespace kv::platform
