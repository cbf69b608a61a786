// The file name the extraction script gives a module, derived here without Deno.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow::bundle {

// The name the script derives from a qualified specifier (valid UTF-8): the path of the URL it
// parses as, serialised as the runtime's URL class serialises it ("file:///a/../b c.ts" gives
// "/b%20c.ts", "http://[::1]:8080/a.ts?v=1" gives "/a.ts", "file:///C:/../a.ts" gives "/C:/a.ts",
// "data:text/javascript,1" gives "text/javascript,1"), or, for text that is no URL, its last
// "/"-separated piece. nullopt wherever the answer is not certain: user names, international hosts
// and numeric ones other than plain IPv4 and IPv6 addresses, backslashes in the path, control
// characters, drive letters other than the first segment of a file URL without a host, schemes
// other than file:, http: and data:, and text that leaves no piece (which the script leaves out).
std::optional<std::string> ScriptFileName(std::string_view qualified);

}  // namespace tarrow::bundle
