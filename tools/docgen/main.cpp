// Writes the manual pages and the shell completion files from the command tree, so that the
// installed documentation always matches the built program:
//
//   tarrow-docgen OUTDIR VERSION DATE
//
// OUTDIR/man1/<page>.1, OUTDIR/completions/{tarrow,_tarrow,tarrow.fish}.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/completion.h"
#include "cmd/commands.h"
#include "docgen/manpage.h"

namespace fs = std::filesystem;

namespace {

bool writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) {
    std::cerr << "tarrow-docgen: cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tarrow-docgen OUTDIR VERSION DATE\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const tarrow::docgen::PageInfo info{argv[2], argv[3]};

  auto root = tarrow::cmd::NewRootCommand();
  tarrow::cli::PrepareTree(*root, {});
  const std::string program = root->Name();

  // Fresh folders, so that the page of a removed command does not linger and get installed.
  std::error_code ec;
  fs::remove_all(dir / "man1", ec);
  fs::remove_all(dir / "completions", ec);
  fs::create_directories(dir / "man1", ec);
  if (!ec) fs::create_directories(dir / "completions", ec);
  if (ec) {
    std::cerr << "tarrow-docgen: cannot create " << dir.string() << ": " << ec.message() << "\n";
    return 1;
  }

  bool ok = true;
  for (const tarrow::cli::Command* cmd : tarrow::docgen::DocumentedCommands(*root)) {
    ok &= writeFile(dir / "man1" / (tarrow::docgen::PageName(*cmd) + ".1"),
                    tarrow::docgen::ManPage(*cmd, info));
  }
  // Each file under the name its shell's completion loader looks for.
  const std::vector<std::pair<std::string, std::string>> completions = {
      {"bash", program}, {"zsh", "_" + program}, {"fish", program + ".fish"}};
  for (const auto& [shell, file] : completions) {
    ok &=
        writeFile(dir / "completions" / file, tarrow::cli::CompletionScript(shell, program, true));
  }
  return ok ? 0 : 1;
}
