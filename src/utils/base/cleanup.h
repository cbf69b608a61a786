// What a run leaves on the machine and the screen while it lasts (an extraction's script, the
// script's private folder, the Deno child, the progress line on the terminal), kept where a signal
// handler can reach it, so that a signal that ends the tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU and the rest whose default action is to end the process) in the middle
// of a run still removes the files, ends the child and wipes the line before the tool dies of that
// same signal.
//
// Plain handlers rather than a thread waiting in sigwait: a sigwait thread needs the signals
// blocked in every thread the process ever starts (the transfer's worker threads included) and
// inherits nothing useful when the run is single-threaded, while a handler works whatever threads
// exist. The handler only makes async-signal-safe calls (kill, waitpid, unlink, rmdir, flock,
// sigaction, raise, write) on state written ahead: fixed slots of preallocated path buffers,
// atomic child ids and the progress line's descriptor and state.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarrow::utils {

// A slot number, or -1 when every slot is taken (the run goes on, only without the guard).
using CleanupSlot = int;

// Records a script file and the folder holding it for removal by the signal handlers, installing
// them on first use. Paths longer than the slot's buffer are not recorded. With lockFd, a
// descriptor of a folder that other runs share, each holding a shared flock on it, the handler
// removes the two only if it gets the exclusive lock (nobody else uses them).
CleanupSlot GuardFiles(const std::string& file, const std::string& folder, int lockFd = -1);
void ReleaseFiles(CleanupSlot slot);

// Held from just before a file is made to just after GuardFiles has recorded it, when files are
// made on several threads: a signal meanwhile is held back on this thread, and a handler that runs
// on another one waits for the file to be recorded before it removes what is recorded. Once a
// handler has begun to end the tool, the constructor waits for the end instead of returning, so
// that no file is made after the handler has looked. Installs the handlers.
class MakingGuardedFile {
 public:
  MakingGuardedFile();
  ~MakingGuardedFile();
  MakingGuardedFile(const MakingGuardedFile&) = delete;
  MakingGuardedFile& operator=(const MakingGuardedFile&) = delete;

 private:
  sigset_t before_{};
};

// Records a running child to be killed and reaped by the signal handlers.
CleanupSlot GuardChild(pid_t pid);
void ReleaseChild(CleanupSlot slot);

// The most bytes of a signal note; a longer text is cut at a character's boundary.
inline constexpr size_t kMaxSignalNote = 2048;

// A line (text, ending with its line feed) that SIGINT or SIGTERM writes to standard error before
// the tool dies of it: what the run had done by then. Prepared here, so that the handler only
// writes bytes already in place; each call replaces the last. Called from one thread only.
void SetSignalNote(std::string_view text);
// No note any more.
void ClearSignalNote();

// Names the descriptor of the terminal that shows a progress line, installing the handlers;
// LineShown tells whether the line is on the screen now, so that a signal erases it.
void GuardTerminalLine(int fd);
void LineShown(bool shown);

}  // namespace tarrow::utils
