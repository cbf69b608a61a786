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
  deno.Write(bundle);
  std::string().swap(bundle);  // Deno has it; its answer may take as much room again
  return deno.Finish(last);
}

}  // namespace tarrow::bundle
