// The reader of the extraction program's output: the answer stream as Deno prints it (frames,
// possibly with junk around them), and the files text inside each answer.
#include "bundle/script_output.h"
#include "fuzz/fuzz_input.h"

namespace {

using tarrow::bundle::FrameRead;

// The stream read as the host reads it: an answer at a time, the files text of each read; where
// the head is not an answer, a byte is dropped and the reading goes on, so that frames after junk
// are reached too. A frame is never larger than what arrived, nor its header than a header can be.
void readStream(std::string_view stream, size_t maxTexts) {
  while (!stream.empty()) {
    const FrameRead read = tarrow::bundle::ReadAnswerFrame(stream, maxTexts);
    switch (read.state) {
      case FrameRead::State::Complete: {
        const auto& f = read.frame;
        if (f.size() > stream.size() || f.headerSize > 8 + 4 * 21 + 1 ||
            f.outSize + f.errSize > maxTexts || f.status > 255 || f.status < 0) {
          __builtin_trap();
        }
        (void)tarrow::bundle::ReadExtractionOutput(stream.substr(f.headerSize, f.outSize));
        stream.remove_prefix(f.size());
        break;
      }
      case FrameRead::State::Broken:
      case FrameRead::State::TooLarge:
        stream.remove_prefix(1);
        break;
      case FrameRead::State::Partial:
        // Nothing more can be told until more comes.
        return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tarrow::fuzz::asText(data, size);
  (void)tarrow::bundle::ReadExtractionOutput(text);
  readStream(text, 1 << 16);
  readStream(text, 8);
  return 0;
}
