// Where downloaded files land, on a real folder tree with planted links: whatever the output
// folder (".." and links included), the slug and the names, a slug the slug rule lets through is
// one folder below the output and never a link, every file written lies inside it, and no
// temporary file stays behind. Input: output folder and slug as one path ("out/hello"), then name
// and content pairs, separated by NUL bytes.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "client/url.h"
#include "fuzz/fuzz_input.h"
#include "utils/fs/path.h"
#include "utils/fs/savefile.h"

namespace {

namespace fs = std::filesystem;

// sandbox/top/a/b/c is the working directory; links lead back up and out.
const fs::path& sandbox() {
  // Never destroyed, so that the clean-up at exit can still name it.
  static const fs::path& dir = *new fs::path([] {
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(sandbox(), ignored);
    });
    return fs::temp_directory_path() / ("tarrow-fuzz-path-" + std::to_string(::getpid()));
  }());
  return dir;
}

void plant() {
  const fs::path top = sandbox() / "top";
  fs::remove_all(sandbox());
  fs::create_directories(top / "a/b/c/fn/sub");
  fs::create_directory_symlink(top, top / "a/b/c/up");
  fs::create_directory_symlink(sandbox(), top / "a/b/c/fn/out");
  fs::create_directory_symlink("../../..", top / "a/b/c/fn/sub/rel");
  fs::create_symlink(sandbox() / "victim", top / "a/b/c/fn/file.ts");
  fs::create_hard_link(fs::path(tarrow::fuzz::scratchFile("keep", ".victim")),
                       top / "a/b/c/fn/hard.ts");
  fs::current_path(top / "a/b/c");
}

std::set<fs::path> regularFiles() {
  std::set<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(sandbox())) {
    if (e.is_regular_file() && !e.is_symlink()) files.insert(e.path());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  const auto pieces = tarrow::fuzz::splitNul(tarrow::fuzz::asText(data, size));
  plant();
  // The first piece is the output folder and the slug after its last "/", as `download -o OUT -s
  // SLUG` gets them. A slug the rule lets through names exactly one folder below the output.
  const size_t cut = pieces[0].rfind('/');
  const std::string output = cut == std::string::npos ? "." : pieces[0].substr(0, cut);
  const std::string slug = cut == std::string::npos ? pieces[0] : pieces[0].substr(cut + 1);
  if (!tarrow::client::CheckSlugFolder(slug).ok()) return 0;
  const std::string base = tarrow::utils::JoinPath(output, "");
  const std::string folder = tarrow::utils::JoinPath(output, slug);
  if (folder != (base == "/" ? "/" : base + "/") + slug && folder != slug) __builtin_trap();
  const fs::path lexical = tarrow::utils::JoinPath(fs::current_path().string(), folder);
  const std::string top = (sandbox() / "top").string();
  if (base.empty() || base[0] == '/' || lexical.string().rfind(top, 0) != 0) return 0;
  if (!tarrow::utils::MakeDirs(base).ok()) return 0;
  if (!tarrow::utils::MakeFolderBelow(base, slug).ok()) return 0;
  // Made or found, the function folder is a real one, never a planted link.
  if (fs::is_symlink(fs::path(base) / slug)) __builtin_trap();
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr) return 0;
  const std::string inside = std::string(real) + "/";
  const std::set<fs::path> before = regularFiles();
  // The last element of every name saved, as the save cleans it ("x/" names the file x): those
  // files are wanted.
  std::set<std::string> asked;
  for (size_t i = 1; i + 1 < pieces.size(); i += 2) {
    const std::string clean = tarrow::utils::JoinPath("/", pieces[i]);
    asked.insert(clean.substr(clean.rfind('/') + 1));
    (void)tarrow::utils::SaveFileBelow(base, slug, pieces[i], pieces[i + 1],
                                       "the function directory");
  }
  for (const fs::path& f : regularFiles()) {
    if (before.count(f) != 0) continue;
    if (f.string().rfind(inside, 0) != 0) __builtin_trap();  // written outside the folder
    const std::string name = f.filename().string();
    if (name.rfind(".tarrow-", 0) == 0 && asked.count(name) == 0) __builtin_trap();  // a stray
  }
  // The file behind the planted hard link is untouched.
  std::ifstream victim(tarrow::fuzz::scratchPath(".victim"));
  std::string kept;
  std::getline(victim, kept);
  if (kept != "keep") __builtin_trap();
  return 0;
}
