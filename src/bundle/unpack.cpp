#include "bundle/unpack.h"

#include <utility>

#include "bundle/eszip_reader.h"

namespace tarrow::bundle {

Result<std::vector<model::DownloadedFile>> Unpack(utils::PieceList bundle, ExtractionSession& deno,
                                                  bool last) {
  if (auto files = ReadEszip(bundle)) return std::move(*files);
  // The bundle lives until Deno has answered: a Deno that ends between bundles gets it again
  // through a fresh one.
  deno.Prepare(bundle.size());
  deno.Write(bundle);
  return deno.Finish(last);
}

}  // namespace tarrow::bundle
