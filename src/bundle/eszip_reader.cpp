#include "bundle/eszip_reader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "bundle/eszip_text.h"
#include "bundle/file_name.h"

namespace tarrow::bundle {

namespace {

constexpr std::string_view kVersionMarker = "---KORVANTA-ESZIP-VERSION-ESZIP---";
constexpr std::string_view kSkippedPrefixes[] = {
    "---", "npm:", "static:", "vfs:", "https:", "jsr:"};

// The digests after each part: checked (sha256), absent, or skipped unread (every other kind the
// pinned reader's build knows no function for, xxhash3 among them).
enum class Digests { None, Sha256, Skipped };

enum class EntryKind : uint8_t { Module, Redirect, NpmRoot };

struct Slot {
  uint32_t offset = 0, length = 0;
  bool stored() const { return offset != 0 || length != 0; }
};

struct Slots {
  Slot source, map;
};

// One entry of the header, kept small: a header of many short entries makes as many of these.
struct Entry {
  Entry() : module() {}
  std::string_view specifier;
  union {
    Slots module;             // of a module
    std::string_view target;  // of a redirect
    uint32_t package;         // of an npm root
  };
  EntryKind kind = EntryKind::Module;
  int8_t utf8 = -1;   // of a module: whether the source is UTF-8, -1 not yet known
  bool wasm = false;  // of a module of kind 4: bytes, not text
};
static_assert(sizeof(Entry) <= 40);

class Reader {
 public:
  // owned, when given, is the bundle itself, the reader's to free as it copies the files out.
  Reader(const utils::PieceList& bundle, utils::PieceList* owned) : bytes_(bundle), owned_(owned) {}

  BuiltInReading Run() {
    if (!readSections() || !planFiles()) return {std::nullopt, why_};
    copyFiles();
    return {std::move(files_), {}};
  }

 private:
  bool fail(std::string_view why) {
    why_ = why;
    return false;
  }

  size_t left() const { return bytes_.size() - at_; }

  // Bytes [at, at + n) of the bundle, in place when one piece holds them, otherwise gathered
  // into a copy kept as long as the reader.
  std::string_view view(size_t at, size_t n) {
    std::string& copy = gathered_.emplace_back();
    const std::string_view v = bytes_.View(at, n, copy);
    if (copy.empty()) gathered_.pop_back();
    return v;
  }

  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    std::string scratch;
    v = readU32(bytes_.View(at_, 4, scratch).data());
    at_ += 4;
    return true;
  }

  bool bytes(size_t n, std::string_view& out) {
    if (left() < n) return false;
    out = view(at_, n);
    at_ += n;
    return true;
  }

  // A u32 length, that many bytes, and their digest, which must match where it is checked.
  bool section(std::string_view& out) {
    uint32_t n;
    if (!u32(n) || !bytes(n, out)) return fail("cut short");
    return digestAfter(out);
  }

  // A u32 length and that many bytes, left where they lie: where they start and how many.
  bool span(size_t& start, size_t& n) {
    uint32_t size;
    if (!u32(size) || left() < size) return fail("cut short");
    start = at_;
    n = size;
    at_ += size;
    return true;
  }

  // The digest after the content just read, which must match where it is checked.
  bool digestAfter(std::string_view content) {
    const size_t start = at_ - content.size();
    std::string_view digest;
    if (!bytes(digestSize_, digest)) return fail("cut short");
    return digestMatchesAt(start, content.size(), digest);
  }

  // The digest of bytes [at, at + n) of the bundle, read across its pieces in place.
  bool digestMatchesAt(size_t at, size_t n, std::string_view digest) {
    if (digests_ != Digests::Sha256) return true;
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    bytes_.ForEachPart(at, n, [&](std::string_view part) {
      ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    });
    if (!ok || EVP_DigestFinal_ex(ctx.get(), sum, &size) != 1 || size != digest.size() ||
        std::memcmp(sum, digest.data(), size) != 0) {
      return fail("a digest does not match");
    }
    return true;
  }

  bool readSections() {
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
    size_t at = 0, n = 0;
    if (!span(at, n) || !tile(at, n, &Slots::source)) return false;
    sourcesAt_ = at;
    if (!span(at, n) || !tile(at, n, &Slots::map)) return false;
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
    entries_.reserve(countEntries(header));
    while (!header.empty()) {
      Entry e;
      if (!takeString(header, e.specifier) || header.empty()) return fail("header entry cut short");
      if (!ValidUtf8(e.specifier)) return fail("specifier not UTF-8");
      const char kind = header.front();
      header.remove_prefix(1);
      if (kind == 0) {
        if (header.size() < 17) return fail("header entry cut short");
        e.module.source = {readU32(header.data()), readU32(header.data() + 4)};
        e.module.map = {readU32(header.data() + 8), readU32(header.data() + 12)};
        const auto moduleKind = static_cast<unsigned char>(header[16]);
        if (moduleKind > 4) return fail("unknown module kind");
        e.wasm = moduleKind == 4;
        header.remove_prefix(17);
      } else if (kind == 1) {
        e.kind = EntryKind::Redirect;
        std::string_view target;
        if (!takeString(header, target)) return fail("header entry cut short");
        if (!ValidUtf8(target)) return fail("specifier not UTF-8");
        e.target = target;
      } else if (kind == 2 && minor >= 1) {
        e.kind = EntryKind::NpmRoot;
        if (header.size() < 4) return fail("header entry cut short");
        e.package = readU32(header.data());
        header.remove_prefix(4);
        if (!PlainPackageId(e.specifier)) return fail("npm requirement not of the plain form");
      } else {
        return fail("unknown entry kind");
      }
      entries_.push_back(e);
    }
    return indexEntries();
  }

  // How many entries the header holds, counted ahead so that their list is made at its size; as
  // many as are whole where it is broken, which reading it then finds.
  static size_t countEntries(std::string_view header) {
    size_t n = 0;
    for (std::string_view specifier, target; takeString(header, specifier) && !header.empty();
         ++n) {
      const char kind = header.front();
      header.remove_prefix(1);
      const size_t fixed = kind == 0 ? 17 : kind == 2 ? 4 : 0;
      if (kind == 1 ? !takeString(header, target) : header.size() < fixed) return n + 1;
      header.remove_prefix(fixed);
    }
    return n;
  }

  // The entries ordered by specifier, for lookups: four bytes an entry, where a hash table would
  // take tens.
  bool indexEntries() {
    if (entries_.size() >= kOnWalk) return fail("too many entries");
    index_.resize(entries_.size());
    std::iota(index_.begin(), index_.end(), uint32_t{0});
    const auto bySpecifier = [&](uint32_t a, uint32_t b) {
      return entries_[a].specifier < entries_[b].specifier;
    };
    std::sort(index_.begin(), index_.end(), bySpecifier);
    const auto same = std::adjacent_find(index_.begin(), index_.end(), [&](uint32_t a, uint32_t b) {
      return entries_[a].specifier == entries_[b].specifier;
    });
    if (same != index_.end()) return fail("a specifier written twice");
    return true;
  }

  // The entry of a specifier, or kNone.
  size_t find(std::string_view specifier) const {
    const auto at =
        std::lower_bound(index_.begin(), index_.end(), specifier,
                         [&](uint32_t e, std::string_view s) { return entries_[e].specifier < s; });
    return at != index_.end() && entries_[*at].specifier == specifier ? *at : kNone;
  }

  bool readNpm(std::string_view npm) {
    size_t packages = 0;
    std::vector<uint32_t> references;
    while (!npm.empty()) {
      std::string_view id, name;
      if (!takeString(npm, id) || !PlainPackageId(id))
        return fail("npm package not of the plain form");
      if (npm.size() < 4) return fail("npm section cut short");
      uint32_t deps = readU32(npm.data());
      npm.remove_prefix(4);
      for (; deps > 0; --deps) {
        if (!takeString(npm, name) || npm.size() < 4) return fail("npm section cut short");
        if (!PlainPackageName(name)) return fail("npm dependency not of the plain form");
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
  bool tile(size_t start, size_t section, Slot Slots::*slot) {
    std::vector<std::pair<uint32_t, uint32_t>> stored;  // offset, entry
    stored.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.kind != EntryKind::Module || !(e.module.*slot).stored()) continue;
      if ((e.module.*slot).length == 0) return fail("stored item of length 0");
      stored.emplace_back((e.module.*slot).offset, static_cast<uint32_t>(i));
    }
    std::sort(stored.begin(), stored.end());
    size_t at = 0;
    for (const auto& [offset, i] : stored) {
      const size_t length = (entries_[i].module.*slot).length;
      if (offset != at) return fail("stored items do not tile their section");
      if (section - at < length + digestSize_)
        return fail("stored items do not tile their section");
      std::string scratch;
      const std::string_view digest = bytes_.View(start + at + length, digestSize_, scratch);
      if (!digestMatchesAt(start + at, length, digest)) return false;

      at += length + digestSize_;
    }
    if (at != section) return fail("stored items do not tile their section");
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
      const uint32_t known = resolved_[i];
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
      walked_.push_back(static_cast<uint32_t>(i));
      const size_t to = find(e.target);
      if (to == kNone) break;
      i = to;
    }
    for (uint32_t w : walked_) resolved_[w] = static_cast<uint32_t>(found);
    return found == kNone ? nullptr : &entries_[found];
  }

  // The module whose source the script gets for a specifier, or nullptr. A Wasm module's bytes
  // are its file as they are (the pinned reader fails on those that are not UTF-8, where the
  // function's own file exists), unless text is asked for.
  const Entry* sourceOf(size_t i, bool text = false) {
    Entry* m = resolve(i);
    if (m == nullptr) {
      fail("a module the reader does not find");
      return nullptr;
    }
    if (m->wasm && !text) return m;
    if (m->utf8 < 0) {
      Utf8Check check;
      bytes_.ForEachPart(textAt(*m), m->module.source.length,
                         [&](std::string_view p) { check.Feed(p); });
      m->utf8 = check.Valid() ? 1 : 0;
    }
    if (m->utf8 == 0) {
      fail("source not UTF-8");  // the reader panics on it
      return nullptr;
    }
    return m;
  }

  // Whether the script gives a file for the entry: a module or redirect, unless skipped by name.
  static bool givesFile(const Entry& e) {
    return e.kind != EntryKind::NpmRoot &&
           std::none_of(std::begin(kSkippedPrefixes), std::end(kSkippedPrefixes),
                        [&](std::string_view p) { return e.specifier.substr(0, p.size()) == p; });
  }

  // Decides everything about the files before any text is copied: each one's name, the module
  // its text comes from, whether that is UTF-8, and that all of them fit the bound on text; so a
  // bundle declined for any of these is left as it came.
  bool planFiles() {
    bool v2 = false;
    if (const size_t marker = find(kVersionMarker);
        marker != kNone && entries_[marker].kind != EntryKind::NpmRoot) {
      const Entry* m = sourceOf(marker, /*text=*/true);
      if (m == nullptr) return false;
      v2 = VersionTwoOrMore(view(textAt(*m), m->module.source.length));
    }
    const auto count =
        static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), givesFile));
    files_.reserve(count);
    texts_.reserve(count);
    size_t total = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!givesFile(e)) continue;
      const Entry* m = sourceOf(i);
      if (m == nullptr) return false;
      std::optional<std::string> name;
      if (v2 && e.specifier.substr(0, 7) != "file://") {
        name = ScriptFileName("file://" + std::string(e.specifier));
      } else {
        name = ScriptFileName(e.specifier);
      }
      if (!name) return fail("a name not derived with certainty");
      // Each file's record counts too: redirects and empty modules make one of a few bytes.
      total += sizeof(model::DownloadedFile) + name->size() + m->module.source.length;
      if (total > bytes_.size() + kMaxTextBeyondBundle) {
        return fail("more text than the bundle holds");
      }
      files_.push_back({std::move(*name), {}});
      texts_.push_back({textAt(*m), m->module.source.length});
    }
    return true;
  }

  // Copies each file's text into its record; a bundle the reader owns lets go of each piece as
  // soon as no text still to be copied needs it, so that the files take the bundle's place rather
  // than sit beside it.
  void copyFiles() {
    // What was read of the header (and the copies of what lay across pieces) is done with.
    std::vector<Entry>().swap(entries_);
    std::vector<uint32_t>().swap(index_);
    std::vector<uint32_t>().swap(resolved_);
    std::vector<uint32_t>().swap(walked_);
    std::deque<std::string>().swap(gathered_);
    const auto take = [&](size_t f, std::string&& text) { files_[f].Content = std::move(text); };
    if (owned_ != nullptr) {
      owned_->MoveOut(texts_, take);
    } else {
      bytes_.CopyOut(texts_, take);
    }
  }

  // Where a module's source lies in the bundle.
  size_t textAt(const Entry& m) const { return sourcesAt_ + m.module.source.offset; }

  const utils::PieceList& bytes_;
  utils::PieceList* owned_;           // the same bundle when the reader may free it, else nullptr
  size_t at_ = 0;                     // where the next section starts
  std::deque<std::string> gathered_;  // bytes that lay across two pieces, copied
  std::string_view why_;
  Digests digests_ = Digests::Sha256;
  size_t digestSize_ = 32;
  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // entries by specifier
  // Per entry, the module its chain ends at, kNone, or one of the two marks below.
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  static constexpr uint32_t kUnresolved = kNone - 1;
  static constexpr uint32_t kOnWalk = kNone - 2;
  std::vector<uint32_t> resolved_;
  std::vector<uint32_t> walked_;                  // the redirects of the walk under way
  size_t sourcesAt_ = 0;                          // where the sources section's items start
  std::vector<model::DownloadedFile> files_;      // named first, their text copied once all are
  std::vector<utils::PieceList::Stretch> texts_;  // per file, where its text lies
};

}  // namespace

BuiltInReading ReadEszipExplained(const utils::PieceList& bundle) {
  return Reader(bundle, nullptr).Run();
}

BuiltInReading ReadEszipExplained(utils::PieceList&& bundle) {
  return Reader(bundle, &bundle).Run();
}

BuiltInReading ReadEszipExplained(std::string_view bundle) {
  return ReadEszipExplained(utils::PieceList(std::string(bundle)));
}

}  // namespace tarrow::bundle
