// Constants fixed when the executable is linked (build_info.cpp is compiled per executable).
#pragma once

namespace tarrow::buildinfo {

// The build date shown by `tarrow version`; empty when none was set.
extern const char* const kBuildDate;
// The cloud management API's base address, without a trailing "/".
extern const char* const kManagementAPIBase;

}  // namespace tarrow::buildinfo
