#include <csignal>

#include "cmd/commands.h"

int main(int argc, char** argv) {
  // A write beyond the file size limit then fails with EFBIG and is reported like any failed
  // save, instead of the signal killing the tool without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  return tarrow::cmd::Execute(argc, argv);
}
