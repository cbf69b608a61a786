// Reading a secrets file given to `secrets set --env-file`.
#pragma once

#include <cstddef>
#include <string>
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

// The entries of before, then the NAME=VALUE entries of the file, in file order. Lines are split at
// line feeds and trimmed of white space; empty lines and lines starting with "#" are skipped; every
// other line is split at its first "=" into a trimmed name and a trimmed value, and a value of two
// or more characters enclosed in one pair of double or single quotes loses that pair. Nothing else
// is interpreted. Line numbers count every line. The first bad line fails the whole file, as does a
// name starting with "KORVANTA_", a file that is neither a regular file nor a pipe, one holding a
// NUL byte (not text), a line longer than kMaxSecretsLineBytes and a file larger than
// kMaxSecretsFileBytes
// ("<file> is larger than 64 MiB", read no further). A line without "=" is quoted back in its
// error; no error quotes a value. A pipe is read to its end; a named FIFO without a writer reads
// as empty.
Result<std::vector<model::SecretRequest>> loadSecretsFromFile(
    const std::string& path, std::vector<model::SecretRequest> before = {});

}  // namespace tarrow::cmd
