#include "bundle/unpack.h"

#include <utility>

#include "bundle/eszip_reader.h"

namespace tarrow::bundle {

Result<std::vector<model::DownloadedFile>> Unpack(std::string bundle, ExtractionSession& deno,
                                                  bool last) {
  if (auto files = ReadEszip(bundle)) return std::move(*files);
  deno.Prepare();
  deno.Write(bundle);
  std::string().swap(bundle);  // Deno has it; its answer may take as much room again
  return deno.Finish(last);
}

}  // namespace tarrow::bundle
