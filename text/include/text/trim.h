// Trimming, in the three senses of "blank" the program meets. Each caller picks the one its
// input calls for; they differ on purpose and are not interchangeable.
#pragma once

#include <string_view>

namespace kv::text {

// Without leading and trailing ASCII white space: blank, tab, line feed, carriage return,
// vertical tab and form feed (what std::isspace means in the C locale). For what the system
// and child processes hand back: command output, registry and sysfs values, file names.
std::string_view trimAsciiSpace(std::string_view text);

// Without leading and trailing JSON white space: blank, tab, line feed and carriage return
// only. A service answer is JSON; a form feed around it is no white space to a JSON reader.
std::string_view trimJsonSpace(std::string_view text);

// Without leading and trailing Unicode white space (ASCII blanks, NEL, no-break and
// ideographic spaces and the like) in a UTF-8 text. Node descriptions typed by people carry
// all of them. A malformed sequence at either end counts as text, never as space.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace kv::text
