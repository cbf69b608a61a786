/*
 * Serialises source files into one ESZIP2.3 bundle. BundleForFiles turns file names into rooted
 * specifiers, merges those that coincide and passes the modules to WriteEszip. That function
 * collects the entries and the source bytes in two separate buffers, because the length of each
 * has to be written in front of it.
 */
#include "eszip.h"

#include <cstdint>
#include <stdexcept>

namespace standin {
namespace {

constexpr char kVersionMarker[] = "---KORVANTA-ESZIP-VERSION-ESZIP---";

enum EntryKind : uint8_t { kModule = 0, kRedirect = 1 };
enum ModuleKind : uint8_t { kJavaScript = 0, kOpaqueData = 3 };

// Big-endian, so 258 is written as the bytes 00 00 01 02. A larger value throws, since truncating
// it would shift what a reader takes for the next field.
void PutU32(std::string& out, size_t v) {
  if (v > UINT32_MAX) throw std::length_error("bundle part beyond 4 GiB");
  out += static_cast<char>((v >> 24) & 0xff);
  out += static_cast<char>((v >> 16) & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

void PutString(std::string& out, const std::string& s) {
  PutU32(out, s.size());
  out += s;
}

// One module entry; its source goes to the end of the sources blob. An empty source is stored as
// offset 0 length 0, which the reader takes for "nothing stored" and reads back as "".
void PutModule(std::string& header, std::string& sources, const std::string& specifier,
               const std::string& source, ModuleKind kind) {
  PutString(header, specifier);
  header += static_cast<char>(kModule);
  // The offset is where this source will start, so it is taken before the append: after a first
  // source of 10 bytes the next one gets offset 10.
  PutU32(header, source.empty() ? 0 : sources.size());
  PutU32(header, source.size());
  sources += source;
  PutU32(header, 0);  // no source map
  PutU32(header, 0);
  header += static_cast<char>(kind);
}

}  // namespace

std::string WriteEszip(const std::vector<EszipModule>& modules, const std::string& versionMarker) {
  std::string header;
  std::string sources;
  // The marker, if there is one, is stored as an opaque module in front of the others.
  if (!versionMarker.empty()) {
    PutModule(header, sources, kVersionMarker, versionMarker, kOpaqueData);
  }
  for (const EszipModule& m : modules) {
    // For a redirect the source field holds the target specifier. It goes into the header and adds
    // nothing to the sources.
    if (m.redirect) {
      PutString(header, m.specifier);
      header += static_cast<char>(kRedirect);
      PutString(header, m.source);
    } else {
      PutModule(header, sources, m.specifier, m.source, kJavaScript);
    }
  }

  std::string out = "ESZIP2.3";
  PutU32(out, 4);  // options: checksum kind none, digest size 0
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  out += std::string("\x00\x00\x01\x00", 4);
  PutU32(out, header.size());
  out += header;
  PutU32(out, 0);  // no npm packages
  PutU32(out, sources.size());
  out += sources;
  PutU32(out, 0);  // no source maps
  return out;
}

// Resolves "." and ".." and drops empty segments: "/src/../a//b/./c" becomes "/a/b/c". A ".." at
// the root has nothing to remove and is ignored, and a name with no segments left gives "/".
std::string CleanRooted(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string seg = name.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Different names can clean to the same specifier, as "a.ts" and "./a.ts" both give "/src/a.ts".
// The later content then wins but keeps the earlier position, so each specifier appears once.
std::string BundleForFiles(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<EszipModule> modules;
  for (const auto& [name, content] : files) {
    std::string specifier = CleanRooted("/src/" + name);
    bool replaced = false;
    for (EszipModule& m : modules) {
      if (m.specifier == specifier) {
        m.source = content;
        replaced = true;
      }
    }
    if (!replaced) modules.push_back({std::move(specifier), content});
  }
  return WriteEszip(modules);
}

}  // namespace standin
