// Unpacking one bundle: the built-in reader first, Deno only for a bundle it leaves.
#pragma once

#include <string_view>
#include <vector>

#include "bundle/extract.h"
#include "model/model.h"
#include "utils/base/result.h"
#include "utils/decode/piece_list.h"

namespace tarrow::bundle {

// The files of the bundle: read here, across its pieces, when the built-in reader is certain of
// them, without a script file or a Deno; otherwise by the session's Deno, started for it if none
// runs yet, with every text a run of the script gives (last as for ExtractionSession::Finish).
// The bundle is let go once its files are read, whichever way that went; the built-in reader frees
// its pieces as it copies the files out, so that the two never take twice the bundle's memory, and
// Deno gets it whole. declined, when given, is
// set to the built-in reader's reason for leaving the bundle to Deno (a fixed phrase), or emptied
// when it read it.
Result<std::vector<model::DownloadedFile>> Unpack(utils::PieceList bundle, ExtractionSession& deno,
                                                  bool last, std::string_view* declined = nullptr);

}  // namespace tarrow::bundle
