#include "bundle/unpack.h"

#include <utility>

#include "bundle/eszip_reader.h"

namespace tarrow::bundle {

Result<std::vector<model::DownloadedFile>> Unpack(utils::PieceList bundle, ExtractionSession& deno,
                                                  bool last, std::string_view* declined) {
  // A bundle the reader takes is freed as its files are made; one it declines is left whole.
  BuiltInReading reading = ReadEszipExplained(std::move(bundle));
  if (declined != nullptr) *declined = reading.declined;
  if (reading.files) return std::move(*reading.files);
  // The bundle lives until Deno has answered: a Deno that ends between bundles gets it again
  // through a fresh one. Once the answer is in, it goes before the files are made from it.
  // NOLINTNEXTLINE(bugprone-use-after-move): the reader leaves a bundle it declines whole
  deno.Prepare(bundle.size());
  deno.Write(bundle);
  return deno.Finish(last, [&bundle] { bundle = utils::PieceList(); });
}

}  // namespace tarrow::bundle
