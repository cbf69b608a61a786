// The NAME=VALUE pairs of `secrets set`, typed on its command line or read from the file given
// to --env-file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "utils/base/result.h"

namespace tarrow::cmd {

// Longest line a secrets file may hold, in bytes. A certificate or a service-account key on one
// line fits many times over; a file without line breaks (a dump, a log) is refused early.
inline constexpr size_t kMaxSecretsLineBytes = size_t{64} * 1024;

// Most bytes a secrets file (standard input too) may hold: far more than any real set of secrets,
// little enough that a runaway writer (`yes A=1 |`) is refused early.
inline constexpr size_t kMaxSecretsFileBytes = size_t{64} << 20;

// Where `--env-file -` reads from, as most tools take "-"; a file named "-" is "./-".
inline constexpr const char* kStandardInputPath = "/dev/stdin";

// A pair split at its first "=", the name and the value each trimmed of white space.
struct SecretPair {
  std::string_view name;
  std::string_view value;
};
// nullopt when text has no "=".
std::optional<SecretPair> splitSecretPair(std::string_view text);

// Whether a name starts with "KORVANTA_" (case-sensitive: korvanta_url is an ordinary name), and
// the refusal of one: "secret 'NAME': secrets starting with 'KORVANTA_' are reserved".
bool isReservedSecret(std::string_view name);
std::string reservedSecretMessage(std::string_view name);

// The entries of before, then those of the file, in file order. Lines are split at line feeds and
// trimmed of white space; empty lines and lines starting with "#" are skipped; every other line is
// a pair (splitSecretPair), and a value of two or more characters enclosed in one pair of double or
// single quotes loses that pair. Nothing else is interpreted. Line numbers count every line. The
// first bad line fails the whole file, as does a reserved name, a file that is neither a regular
// file nor a pipe, one holding a NUL byte (not text), a line longer than kMaxSecretsLineBytes and
// a file larger than kMaxSecretsFileBytes ("<file> is larger than 64 MiB", read no further). No
// error quotes a line or a value: a line without "=" is named by its number alone. A pipe is
// read to its end; a named FIFO without a writer reads as empty.
Result<std::vector<model::SecretRequest>> loadSecretsFromFile(
    const std::string& path, std::vector<model::SecretRequest> before = {});

}  // namespace tarrow::cmd
