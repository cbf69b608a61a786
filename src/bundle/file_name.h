// The file name the extraction script gives a module, derived here without Deno.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow::bundle {

// The name the script derives from a qualified specifier (valid UTF-8): the path of the URL it
// parses as, serialised as the runtime's URL class serialises it ("file:///a/../b c.ts" gives
// "/b%20c.ts"), or, for text that is no URL, its last "/"-separated piece. nullopt wherever the
// answer is not certain: ports, user names, IPv6 and international or numeric hosts, "?" and
// "#", backslashes, control characters, Windows drive letters, schemes other than file: and
// http:, and text that leaves no piece (which the script leaves out).
std::optional<std::string> ScriptFileName(std::string_view qualified);

}  // namespace tarrow::bundle
