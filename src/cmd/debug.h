// TARROW_DEBUG=1: where each setting came from and, for every request, its method, URL (password
// hidden), status, bytes and time, on standard error. No key, token or header is ever shown.
#pragma once

#include <ostream>

#include "cmd/hints.h"
#include "cmd/transfer.h"
#include "utils/base/environment.h"

namespace tarrow::cmd {

// Whether TARROW_DEBUG is "1".
bool DebugWanted(const utils::Environment& env);

// Writes one line for every request from now on straight to fd, one line at a time, so that the
// requests that the transfers' worker threads make never go through the streams of the main one.
void LogRequests(int fd);

// Where a single-instance command's settings came from (the URL shown, its password hidden).
void DebugSettings(std::ostream& err, const Settings& settings);

// The same for a transfer, whose settings are its own flags.
void DebugTransferSettings(std::ostream& err, const TransferRequest& request);

}  // namespace tarrow::cmd
