// What an extraction run leaves on the machine while it lasts (its script, the script's private
// folder, the Deno child), kept where a signal handler can reach it, so that SIGINT, SIGTERM or
// SIGHUP in the middle of a run still removes the files and ends the child before the tool dies
// of that same signal.
//
// Plain handlers rather than a thread waiting in sigwait: a sigwait thread needs the signals
// blocked in every thread the process ever starts (the transfer's worker threads included) and
// inherits nothing useful when the run is single-threaded, while a handler works whatever threads
// exist. The handler only makes async-signal-safe calls (kill, waitpid, unlink, rmdir, sigaction,
// raise) on state written ahead: fixed slots of preallocated path buffers and atomic child ids.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarrow::bundle {

// A slot number, or -1 when every slot is taken (the run goes on, only without the guard).
using CleanupSlot = int;

// Records a script file and the folder holding it for removal by the signal handlers, installing
// them on first use. Paths longer than the slot's buffer are not recorded.
CleanupSlot GuardFiles(const std::string& file, const std::string& folder);
void ReleaseFiles(CleanupSlot slot);

// Records a running child to be killed and reaped by the signal handlers.
CleanupSlot GuardChild(pid_t pid);
void ReleaseChild(CleanupSlot slot);

}  // namespace tarrow::bundle
