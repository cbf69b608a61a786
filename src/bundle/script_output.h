// Reading what the extraction script prints.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "utils/base/result.h"

namespace tarrow::bundle {

// One JSON array of {"name", "content"} objects (member names in any case, other members
// ignored), or null for no files. Errors say what did not fit ("expected an array of files, found
// a number", "expected a file object, found ...", "expected text for member "Name", found ...")
// or where the JSON is malformed.
Result<std::vector<model::DownloadedFile>> ReadExtractionOutput(std::string_view output);

// One answer of the extraction script: the header line "\0answer <status> <ending> <output bytes>
// <diagnostics bytes>\n" (decimal numbers, one space between), then the two texts.
struct AnswerFrame {
  int status = 0;       // 0..255
  bool ending = false;  // the script ends after this answer (0 or 1 in the header)
  size_t headerSize = 0, outSize = 0, errSize = 0;

  size_t size() const { return headerSize + outSize + errSize; }
};

// How far the answer at the head of a stream has come.
struct FrameRead {
  enum class State {
    Partial,   // what is there may still become an answer: more must come
    Complete,  // frame holds the answer, all of it there
    Broken,    // not an answer, whatever follows: junk, a malformed header
    TooLarge,  // a well-formed header whose two texts together claim more than the limit
  };
  State state = State::Partial;
  AnswerFrame frame;
};

// Reads the answer at the head of stream; an answer whose two texts together exceed maxTexts is
// too large, known as soon as its header has come.
FrameRead ReadAnswerFrame(std::string_view stream, size_t maxTexts);

}  // namespace tarrow::bundle
