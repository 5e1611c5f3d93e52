// Windows hands a new process one command line, not a list of arguments; the
// program's C runtime splits it again. These build that line so the split gives
// back exactly the words we meant, whatever blanks, quotes or backslashes they hold.
// Plain text work, compiled everywhere so it is tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

// One argument as the Microsoft C runtime (and CommandLineToArgvW) reads it back:
// left alone when it holds no blank, tab, line break or double quote; otherwise
// in double quotes, with a quote escaped and the backslashes that precede a
// quote, or the closing quote, doubled.
std::string quoteWindowsArgument(std::string_view argument);

// The program followed by its arguments. The program name is read by other rules
// (up to the next quote, no escapes), so it is quoted only when it holds a blank
// and may hold no quote at all. A NUL anywhere would silently cut the line short;
// both are refused.
Result<std::string> windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// "cmd.exe /C" reading one script. cmd does not split its line like the C runtime:
// after /C it drops the first and the last quote and runs the rest as a command,
// where &, |, (, ), ^, < and > act unless quoted. So the path goes in two pairs of
// quotes, and the inner pair keeps every such character of the path literal.
Result<std::string> cmdScriptCommandLine(std::string_view interpreter, std::string_view script);

}  // namespace kv::platform
