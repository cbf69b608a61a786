#include "bundle/eszip_reader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "bundle/file_name.h"

namespace tarrow::bundle {

namespace {

constexpr std::string_view kVersionMarker = "---KORVANTA-ESZIP-VERSION-ESZIP---";
constexpr std::string_view kSkippedPrefixes[] = {
    "---", "npm:", "static:", "vfs:", "https:", "jsr:"};

// The digests after each part: checked (sha256), absent, or skipped unread (every other kind the
// pinned reader's build knows no function for, xxhash3 among them).
enum class Digests { None, Sha256, Skipped };

enum class EntryKind { Module, Redirect, NpmRoot };

struct Slot {
  uint32_t offset = 0, length = 0;
  bool stored() const { return offset != 0 || length != 0; }
};

struct Entry {
  std::string_view specifier;
  EntryKind kind = EntryKind::Module;
  Slot source, map;
  std::string_view target;  // of a redirect
  uint32_t package = 0;     // of an npm root
  std::string_view text;    // the module's source, once the sources are read
  int8_t utf8 = -1;         // whether text is UTF-8: -1 not yet known
};

// Valid UTF-8 by the rules both the reader (Rust's str) and the runtime's strict decoder apply:
// shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time, the usual case for source text.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < n; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
    }
    p += n;
  }
  return true;
}

// Decodes the code point at s[i] of valid UTF-8 and moves i past it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += n;
  return cp;
}

// The white space JavaScript's parseInt skips before the number.
bool isJsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000 || c == 0xfeff;
}

// parseInt(text, 10) >= 2 (NaN counting as 0): white space, a sign, then ASCII digits.
bool versionTwoOrMore(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!isJsSpace(nextCodePoint(text, next))) break;
    i = next;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == start || negative) return false;
  std::string_view digits = text.substr(start, i - start);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return !digits.empty() && digits != "1";
}

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// An npm package name of the plain kind: lower-case letters, digits and inner "-", "." or "_",
// with an optional "@scope/" in front.
bool plainPackageName(std::string_view name) {
  if (!name.empty() && name.front() == '@') {
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos || !plainPackageName(name.substr(1, slash - 1))) {
      return false;
    }
    name.remove_prefix(slash + 1);
  }
  if (name.empty() || name.size() > 100 || !lowerAlnum(name.front())) return false;
  for (char c : name) {
    if (!lowerAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// "name@1.2.3": a plain name and an exact version of three plain numbers; the form the pinned
// reader was checked with, both as a package id and as a requirement.
bool plainPackageId(std::string_view id) {
  const size_t at = id.rfind('@');
  if (at == 0 || at == std::string_view::npos || !plainPackageName(id.substr(0, at))) return false;
  std::string_view version = id.substr(at + 1);
  for (int part = 0; part < 3; ++part) {
    size_t n = 0;
    while (n < version.size() && version[n] >= '0' && version[n] <= '9') ++n;
    if (n == 0 || n > 9 || (n > 1 && version[0] == '0')) return false;
    version.remove_prefix(n);
    if (part < 2) {
      if (version.empty() || version.front() != '.') return false;
      version.remove_prefix(1);
    }
  }
  return version.empty();
}

class Reader {
 public:
  explicit Reader(std::string_view bundle) : rest_(bundle) {}

  BuiltInReading Run() {
    BuiltInReading reading;
    if (readSections() && resolveFiles()) {
      reading.files = takeFiles();
    } else {
      reading.declined = why_;
    }
    return reading;
  }

 private:
  bool fail(std::string_view why) {
    why_ = why;
    return false;
  }

  bool u32(uint32_t& v) {
    if (rest_.size() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(rest_.data());
    v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    rest_.remove_prefix(4);
    return true;
  }

  bool bytes(size_t n, std::string_view& out) {
    if (rest_.size() < n) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

  // A u32 length, that many bytes, and their digest, which must match where it is checked.
  bool section(std::string_view& out, bool withDigest = true) {
    uint32_t n;
    if (!u32(n) || !bytes(n, out)) return fail("cut short");
    return !withDigest || digestAfter(out);
  }

  bool digestAfter(std::string_view content) {
    std::string_view digest;
    if (!bytes(digestSize_, digest)) return fail("cut short");
    return digestMatches(content, digest);
  }

  bool digestMatches(std::string_view content, std::string_view digest) {
    if (digests_ != Digests::Sha256) return true;
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(content.data(), content.size(), sum, &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size() || std::memcmp(sum, digest.data(), size) != 0) {
      return fail("a digest does not match");
    }
    return true;
  }

  bool readSections() {
    if (rest_.size() > kMaxBuiltInBundle) return fail("larger than the reader was checked at");
    std::string_view magic;
    if (!bytes(8, magic)) return fail("unknown magic");
    int minor;
    if (magic == "ESZIP_V2") {
      minor = 0;
    } else if (magic.substr(0, 7) == "ESZIP2." && magic[7] >= '1' && magic[7] <= '3') {
      minor = magic[7] - '0';
    } else {
      return fail("unknown magic");
    }
    digests_ = Digests::Sha256;
    digestSize_ = 32;
    if (minor >= 2 && !readOptions()) return false;

    std::string_view header;
    if (!section(header) || !readHeader(header, minor)) return false;
    std::string_view npm;
    if (minor >= 1 && (!section(npm) || !readNpm(npm))) return false;
    std::string_view sources, maps;
    if (!section(sources, false) || !tile(sources, &Entry::source, true)) return false;
    if (!section(maps, false) || !tile(maps, &Entry::map, false)) return false;
    return true;  // whatever follows the maps is not read
  }

  bool readOptions() {
    uint32_t n;
    std::string_view pairs;
    if (!u32(n) || !bytes(n, pairs)) return fail("cut short");
    if (n % 2 != 0) return fail("options are not pairs");
    int kind = -1, size = -1;
    for (size_t i = 0; i < pairs.size(); i += 2) {
      const auto value = static_cast<unsigned char>(pairs[i + 1]);
      int* slot = pairs[i] == 0 ? &kind : pairs[i] == 1 ? &size : nullptr;
      if (slot == nullptr) continue;  // unknown options are ignored
      if (*slot >= 0) return fail("an option given twice");
      *slot = value;
    }
    if (kind <= 0) {
      if (size > 0) return fail("digest size of no checksum");
      digests_ = Digests::None;
      digestSize_ = 0;
    } else if (kind == 1) {
      if (size >= 0 && size != 32) return fail("digest size not that of sha256");
      digests_ = Digests::Sha256;
      digestSize_ = 32;
    } else {
      // The pinned reader's build computes no other kind: it needs the size and skips them.
      if (size <= 0) return fail("checksum of unknown size");
      digests_ = Digests::Skipped;
      digestSize_ = static_cast<size_t>(size);
    }
    return digestAfter(pairs);
  }

  static bool takeString(std::string_view& from, std::string_view& out) {
    if (from.size() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(from.data());
    const size_t n = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
    if (from.size() - 4 < n) return false;
    out = from.substr(4, n);
    from.remove_prefix(4 + n);
    return true;
  }

  static uint32_t readU32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }

  bool readHeader(std::string_view header, int minor) {
    while (!header.empty()) {
      if (entries_.size() == kMaxBuiltInEntries) return fail("more entries than the reader takes");
      Entry e;
      if (!takeString(header, e.specifier) || header.empty()) return fail("header entry cut short");
      if (!validUtf8(e.specifier)) return fail("specifier not UTF-8");
      const char kind = header.front();
      header.remove_prefix(1);
      if (kind == 0) {
        if (header.size() < 17) return fail("header entry cut short");
        e.source = {readU32(header.data()), readU32(header.data() + 4)};
        e.map = {readU32(header.data() + 8), readU32(header.data() + 12)};
        if (static_cast<unsigned char>(header[16]) > 4) return fail("unknown module kind");
        header.remove_prefix(17);
      } else if (kind == 1) {
        e.kind = EntryKind::Redirect;
        if (!takeString(header, e.target)) return fail("header entry cut short");
        if (!validUtf8(e.target)) return fail("specifier not UTF-8");
      } else if (kind == 2 && minor >= 1) {
        e.kind = EntryKind::NpmRoot;
        if (header.size() < 4) return fail("header entry cut short");
        e.package = readU32(header.data());
        header.remove_prefix(4);
        if (!plainPackageId(e.specifier)) return fail("npm requirement not of the plain form");
      } else {
        return fail("unknown entry kind");
      }
      if (!index_.emplace(e.specifier, entries_.size()).second) {
        return fail("a specifier written twice");
      }
      entries_.push_back(e);
    }
    return true;
  }

  bool readNpm(std::string_view npm) {
    size_t packages = 0;
    std::vector<uint32_t> references;
    while (!npm.empty()) {
      std::string_view id, name;
      if (!takeString(npm, id) || !plainPackageId(id))
        return fail("npm package not of the plain form");
      if (npm.size() < 4) return fail("npm section cut short");
      uint32_t deps = readU32(npm.data());
      npm.remove_prefix(4);
      for (; deps > 0; --deps) {
        if (!takeString(npm, name) || npm.size() < 4) return fail("npm section cut short");
        if (!plainPackageName(name)) return fail("npm dependency not of the plain form");
        references.push_back(readU32(npm.data()));
        npm.remove_prefix(4);
      }
      ++packages;
    }
    for (const Entry& e : entries_) {
      if (e.kind == EntryKind::NpmRoot) references.push_back(e.package);
    }
    if (packages == 0 && !references.empty()) return fail("npm roots without packages");
    for (uint32_t r : references) {
      if (r >= packages) return fail("npm index out of range");
    }
    return true;
  }

  // The stored items of one section, as the reader walks it: from position 0, exactly one item
  // at each position, its bytes and digest, up to exactly the section's end.
  bool tile(std::string_view section, Slot Entry::*slot, bool sources) {
    std::vector<std::pair<uint32_t, size_t>> stored;  // offset, entry
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.kind != EntryKind::Module || !(e.*slot).stored()) continue;
      if ((e.*slot).length == 0) return fail("stored item of length 0");
      stored.emplace_back((e.*slot).offset, i);
    }
    std::sort(stored.begin(), stored.end());
    size_t at = 0;
    for (const auto& [offset, i] : stored) {
      const size_t length = (entries_[i].*slot).length;
      if (offset != at) return fail("stored items do not tile their section");
      if (section.size() - at < length + digestSize_)
        return fail("stored items do not tile their section");
      const std::string_view item = section.substr(at, length);
      at += length;
      if (!digestMatches(item, section.substr(at, digestSize_))) return false;
      at += digestSize_;
      if (sources) entries_[i].text = item;
    }
    if (at != section.size()) return fail("stored items do not tile their section");
    return true;
  }

  // The module a specifier's source comes from, redirects followed; nullptr when the reader
  // finds none (a missing target, a loop, an npm root). Each chain is walked once: every entry
  // on it keeps the answer, so a later entry stops where an earlier walk went, and the whole
  // header costs time in proportion to its size however its chains run.
  Entry* resolve(size_t i) {
    if (resolved_.empty()) resolved_.assign(entries_.size(), kUnresolved);
    walked_.clear();
    size_t found = kNone;
    for (;;) {
      const size_t known = resolved_[i];
      if (known == kOnWalk) break;  // a loop
      if (known != kUnresolved) {
        found = known;
        break;
      }
      const Entry& e = entries_[i];
      if (e.kind == EntryKind::Module) {
        found = i;
        break;
      }
      if (e.kind != EntryKind::Redirect) break;
      resolved_[i] = kOnWalk;
      walked_.push_back(i);
      const auto to = index_.find(e.target);
      if (to == index_.end()) break;
      i = to->second;
    }
    for (size_t w : walked_) resolved_[w] = found;
    return found == kNone ? nullptr : &entries_[found];
  }

  // The source text of a specifier as the script gets it, or nullopt.
  std::optional<std::string_view> sourceOf(size_t i) {
    Entry* m = resolve(i);
    if (m == nullptr) {
      fail("a module the reader does not find");
      return std::nullopt;
    }
    if (m->utf8 < 0) m->utf8 = validUtf8(m->text) ? 1 : 0;
    if (m->utf8 == 0) {
      fail("source not UTF-8");  // the reader panics on it
      return std::nullopt;
    }
    return m->text;
  }

  bool resolveFiles() {
    bool v2 = false;
    if (const auto marker = index_.find(kVersionMarker);
        marker != index_.end() && entries_[marker->second].kind != EntryKind::NpmRoot) {
      const auto text = sourceOf(marker->second);
      if (!text) return false;
      v2 = versionTwoOrMore(*text);
    }
    size_t total = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.kind == EntryKind::NpmRoot) continue;
      if (std::any_of(std::begin(kSkippedPrefixes), std::end(kSkippedPrefixes),
                      [&](std::string_view p) { return e.specifier.substr(0, p.size()) == p; })) {
        continue;
      }
      const auto text = sourceOf(i);
      if (!text) return false;
      std::optional<std::string> name;
      if (v2 && e.specifier.substr(0, 7) != "file://") {
        name = ScriptFileName("file://" + std::string(e.specifier));
      } else {
        name = ScriptFileName(e.specifier);
      }
      if (!name) return fail("a name not derived with certainty");
      total += name->size() + text->size();
      if (total > kMaxBuiltInBundle) return fail("more text than the reader was checked at");
      names_.emplace_back(std::move(*name), *text);
    }
    return true;
  }

  std::vector<model::DownloadedFile> takeFiles() {
    std::vector<model::DownloadedFile> files;
    files.reserve(names_.size());
    for (auto& [name, text] : names_) {
      files.push_back({std::move(name), std::string(text)});
    }
    return files;
  }

  std::string_view rest_;
  std::string_view why_;
  Digests digests_ = Digests::Sha256;
  size_t digestSize_ = 32;
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, size_t> index_;
  // Per entry, the module its chain ends at, kNone, or one of the two marks below.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kUnresolved = kNone - 1;
  static constexpr size_t kOnWalk = kNone - 2;
  std::vector<size_t> resolved_;
  std::vector<size_t> walked_;  // the redirects of the walk under way
  std::vector<std::pair<std::string, std::string_view>> names_;
};

}  // namespace

BuiltInReading ReadEszipExplained(std::string_view bundle) { return Reader(bundle).Run(); }

}  // namespace tarrow::bundle
