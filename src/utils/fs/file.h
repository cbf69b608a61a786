// Reading a whole file that must be a regular one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/base/result.h"

namespace tarrow::utils {

// What a text file may hold; checked while reading, so that a large file that breaks them is
// given up on at its first bad line rather than read whole.
struct ReadLimits {
  bool text = false;  // a NUL byte fails the read: "<path> is not a text file (NUL byte on line N)"
  size_t maxLineBytes = 0;  // 0: no limit; else "<path>: line N is longer than <max> bytes"
  // 0: no limit; else "<path> is larger than <max> bytes" (of kind TooLarge), found from the size
  // of a regular file before it is read, and from a pipe as soon as it has given more.
  size_t maxBytes = 0;
  // A pipe or FIFO is read to its end (waiting for its writer's data) instead of refused; one
  // with no writer at all reads as empty at once.
  bool pipes = false;
};

// Whether path names a directory, a link followed.
bool IsDirectory(const std::string& path);

// The whole content of the file at path, a link followed. Opened without blocking and read only
// once it turns out to be a regular file, so that a FIFO, socket or device never stalls the tool
// waiting for a writer. Errors: "open <path>: ...", "stat <path>: ...", "read <path>: is a
// directory", "read <path>: not a regular file" (of kind NotRegularFile, for the callers that word
// that case their own way), "read <path>: ..." and the limits' own.
Result<std::string> ReadRegularFile(const std::string& path, const ReadLimits& limits = {});

// A regular file as it was seen: which one it is and how long.
struct FileIdentity {
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  // False on the kernel's pseudo file systems (/proc, /sys and their kind), whose files are made
  // as they are read: their size is 0 or a page, whatever reading them gives.
  bool sized = true;
};

// The file at path, a link followed, opened for reading as ReadRegularFile opens it (so that a
// file that cannot be read, a directory or a FIFO fails with the same errors) but not read.
Result<FileIdentity> IdentifyReadableFile(const std::string& path);

}  // namespace tarrow::utils
