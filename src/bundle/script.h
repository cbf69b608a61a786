// The extraction script: a TypeScript program run by `deno` that reads an ESZIP bundle on standard
// input and prints the bundle's source modules as JSON.
#pragma once

#include "bundle/extract_script.h"

namespace tarrow::bundle {

// Protocol: bundles one after another on standard input, each as pieces of a 32-bit little-endian
// length and that many bytes, ended by a piece of length 0; the end of input at a bundle boundary
// ends the script with status 0. Each bundle is answered on standard output with a header line
// "\0answer <status> <ending> <output bytes> <diagnostics bytes>\n" and those two texts: what a
// run on that bundle alone would print on standard output and standard error, and the status it
// would end with (0, or 1 on a fatal failure with the diagnostics "Error in parseEszip:" and
// "Fatal error:" after the failing step's own label). <ending> is 1 when the script ends after
// this answer because its reader is no longer usable.
//
// The text is extract_script.ts beside this file, compiled in at build time (cmake/Embed.cmake),
// and written out byte for byte to a temporary .ts file on every extraction. It imports the bundle
// reader pinned to one exact version, so what runs is what was tested.
using embedded::kExtractionScript;

}  // namespace tarrow::bundle
