#include "bundle/unpack.h"

#include <utility>

#include "bundle/eszip_reader.h"

namespace tarrow::bundle {

Result<std::vector<model::DownloadedFile>> Unpack(std::string bundle, ExtractionSession& deno,
                                                  bool last, std::string_view* declined) {
  BuiltInReading reading = ReadEszipExplained(bundle);
  if (declined != nullptr) *declined = reading.declined;
  if (reading.files) return std::move(*reading.files);
  deno.Prepare();
  // The session only borrows the bytes: a Deno that ends before it has read them has them sent
  // again to a fresh one from here, so they live until the answer is in.
  deno.Write(bundle);
  return deno.Finish(last);
}

}  // namespace tarrow::bundle
