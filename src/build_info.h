// Constants fixed when the tool is configured (CMake hands them to build_info.cpp alone).
#pragma once

namespace tarrow::buildinfo {

// The project's version, as CMake's project() states it.
extern const char* const kVersion;

// The build date shown by `tarrow version`; empty when none was set.
extern const char* const kBuildDate;
// The cloud management API's base address, without a trailing "/". Only main() reads it: commands
// take the address from their context.
extern const char* const kManagementAPIBase;

}  // namespace tarrow::buildinfo
