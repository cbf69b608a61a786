/*
 * Turns macros set at configure time into constants other sources link against.
 */
#include "build_info.h"

namespace tarrow::buildinfo {

const char* const kVersion = TARROW_VERSION;
const char* const kBuildDate = TARROW_BUILD_DATE;
const char* const kManagementAPIBase = TARROW_MANAGEMENT_API_BASE;

}  // namespace tarrow::buildinfo
