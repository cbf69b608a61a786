#include "bundle/unpack.h"

#include <utility>

#include "bundle/eszip_reader.h"

namespace tarrow::bundle {

Result<std::vector<model::DownloadedFile>> Unpack(utils::PieceList bundle, ExtractionSession& deno,
                                                  bool last, std::string_view* declined) {
  BuiltInReading reading = ReadEszipExplained(bundle);
  if (declined != nullptr) *declined = reading.declined;
  if (reading.files) return std::move(*reading.files);
  // The bundle lives until Deno has answered: a Deno that ends between bundles gets it again
  // through a fresh one.
  deno.Prepare(bundle.size());
  deno.Write(bundle);
  return deno.Finish(last);
}

}  // namespace tarrow::bundle
