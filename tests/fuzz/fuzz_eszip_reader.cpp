// The built-in bundle reader on mutated bundles: it must never crash, and whatever files it gives
// are valid text with names. With TARROW_FUZZ_DENO=1 (./run fuzz eszip-diff) every bundle it
// takes is also read by the extraction script through the real reader, in one Deno kept for the
// whole run, and any difference traps.
//
// Beside libFuzzer's own byte mutations, half the time a bundle that parses is taken apart, one of
// its strings (a specifier, a redirect target, a source, the version marker's text) mutated, and
// the bundle written again with its lengths, offsets and digests made right, so that most of the
// bundles tried are ones the reader takes.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bundle/eszip_reader.h"
#include "bundle/extract.h"
#include "fuzz/fuzz_input.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using tarrow::fuzz::asText;

uint32_t readU32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(b[at + 3])};
}

void putU32(std::string& out, size_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}

// A bundle taken apart: the layouts the reader's corpus uses (any magic, digests none or sha256).
struct Parts {
  std::string magic, options;
  size_t digest = 0;  // 0 or 32
  struct Entry {
    std::string specifier;
    int kind = 0;  // 0 module, 1 redirect, 2 npm root
    std::string source, map, target;
    uint32_t package = 0;
    int moduleKind = 0;
  };
  std::vector<Entry> entries;
  std::string npm;
};

std::string digestOf(const std::string& bytes, size_t size) {
  if (size == 0) return "";
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(sum), n);
}

bool takeApart(const std::string& b, Parts& p) {
  size_t at = 8;
  auto need = [&](size_t n) { return b.size() >= at && b.size() - at >= n; };
  if (!need(0)) return false;
  p.magic = b.substr(0, 8);
  const bool options = p.magic == "ESZIP2.2" || p.magic == "ESZIP2.3";
  p.digest = 32;
  if (options) {
    if (!need(4)) return false;
    const uint32_t n = readU32(b, at);
    at += 4;
    if (!need(n) || n != 4) return false;
    p.options = b.substr(at, n);
    at += n;
    if (p.options[1] == 0)
      p.digest = 0;
    else if (p.options[1] != 1)
      return false;
    at += p.digest;
  } else if (p.magic != "ESZIP_V2" && p.magic != "ESZIP2.1") {
    return false;
  }
  if (!need(4)) return false;
  const uint32_t headerSize = readU32(b, at);
  at += 4;
  if (!need(headerSize + p.digest)) return false;
  const std::string header = b.substr(at, headerSize);
  at += headerSize + p.digest;
  struct Slots {
    uint32_t so, sl, mo, ml;
  };
  std::vector<Slots> slots;
  for (size_t h = 0; h < header.size();) {
    if (header.size() - h < 5) return false;
    const uint32_t n = readU32(header, h);
    if (header.size() - h - 4 < n + 1) return false;
    Parts::Entry e;
    e.specifier = header.substr(h + 4, n);
    h += 4 + n;
    e.kind = header[h++];
    Slots s{};
    if (e.kind == 0) {
      if (header.size() - h < 17) return false;
      s = {readU32(header, h), readU32(header, h + 4), readU32(header, h + 8),
           readU32(header, h + 12)};
      e.moduleKind = header[h + 16];
      h += 17;
    } else if (e.kind == 1) {
      if (header.size() - h < 4) return false;
      const uint32_t t = readU32(header, h);
      if (header.size() - h - 4 < t) return false;
      e.target = header.substr(h + 4, t);
      h += 4 + t;
    } else if (e.kind == 2) {
      if (header.size() - h < 4) return false;
      e.package = readU32(header, h);
      h += 4;
    } else {
      return false;
    }
    p.entries.push_back(e);
    slots.push_back(s);
  }
  if (p.magic != "ESZIP_V2") {
    if (!need(4)) return false;
    const uint32_t n = readU32(b, at);
    at += 4;
    if (!need(n + p.digest)) return false;
    p.npm = b.substr(at, n);
    at += n + p.digest;
  }
  for (int section = 0; section < 2; ++section) {
    if (!need(4)) return false;
    const uint32_t n = readU32(b, at);
    at += 4;
    if (!need(n)) return false;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const uint32_t off = section == 0 ? slots[i].so : slots[i].mo;
      const uint32_t len = section == 0 ? slots[i].sl : slots[i].ml;
      if (len == 0) continue;
      if (off > n || n - off < len) return false;
      (section == 0 ? p.entries[i].source : p.entries[i].map) = b.substr(at + off, len);
    }
    at += n;
  }
  return true;
}

std::string putTogether(const Parts& p) {
  std::string out = p.magic;
  if (!p.options.empty()) {
    putU32(out, p.options.size());
    out += p.options + digestOf(p.options, p.digest);
  }
  std::string header, sources, maps;
  for (const Parts::Entry& e : p.entries) {
    putU32(header, e.specifier.size());
    header += e.specifier;
    header += static_cast<char>(e.kind);
    if (e.kind == 0) {
      for (const auto* part : {&e.source, &e.map}) {
        std::string& blob = part == &e.source ? sources : maps;
        putU32(header, part->empty() ? 0 : blob.size());
        putU32(header, part->size());
        if (!part->empty()) blob += *part + digestOf(*part, p.digest);
      }
      header += static_cast<char>(e.moduleKind);
    } else if (e.kind == 1) {
      putU32(header, e.target.size());
      header += e.target;
    } else {
      putU32(header, e.package);
    }
  }
  putU32(out, header.size());
  out += header + digestOf(header, p.digest);
  if (p.magic != "ESZIP_V2") {
    putU32(out, p.npm.size());
    out += p.npm + digestOf(p.npm, p.digest);
  }
  putU32(out, sources.size());
  out += sources;
  putU32(out, maps.size());
  out += maps;
  return out;
}

// Mutates one string in place with libFuzzer's own mutations.
void mutateText(std::string& s, unsigned seed) {
  const size_t room = s.size() + 16 + seed % 32;
  s.resize(room);
  const size_t n =
      LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(s.data()), room - 16 - seed % 32, room);
  s.resize(n);
}

// The real reader through the extraction script, in one Deno for the whole run.
struct Differential {
  bool on = std::getenv("TARROW_FUZZ_DENO") != nullptr;
  tarrow::bundle::ExtractionSession deno{tarrow::utils::Environment::OfProcess()};
  size_t tried = 0, taken = 0;

  ~Differential() {
    if (on) {
      std::fprintf(stderr,
                   "eszip-diff: %zu bundles tried, %zu taken by the built-in reader, "
                   "every one read the same by the real reader\n",
                   tried, taken);
    }
  }
};

Differential& differential() {
  static auto* d = new Differential;
  static const bool reported = [] {
    std::atexit([] { delete d; });
    return true;
  }();
  (void)reported;
  return *d;
}

bool validText(const std::string& s) {
  // Re-checked without the reader's code: decode every sequence by hand.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || s.size() - i < n) return false;
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  Parts p;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (seed % 2 == 0 || !takeApart(bytes, p) || p.entries.empty()) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  Parts::Entry& e = p.entries[(seed / 2) % p.entries.size()];
  switch ((seed / 64) % 5) {
    case 0:
    case 1:
      mutateText(e.specifier, seed);
      break;
    case 2:
      mutateText(e.kind == 1 ? e.target : e.source, seed);
      break;
    case 3:
      // Swap two entries, or make a module a redirect to another.
      if (p.entries.size() > 1) {
        Parts::Entry& other = p.entries[(seed / 8) % p.entries.size()];
        if (seed % 3 == 0) {
          e.kind = 1;
          e.target = other.specifier;
        } else {
          std::swap(e, other);
        }
      }
      break;
    default:
      e.moduleKind = static_cast<int>((seed / 4) % 5);
      break;
  }
  const std::string out = putTogether(p);
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bundle = asText(data, size);
  // Read across pieces of a size the input picks, so that every field may lie across two.
  tarrow::utils::PieceList pieces;
  const size_t step = size == 0 ? 1 : 1 + data[size - 1] % 97;
  for (size_t at = 0; at < bundle.size(); at += step) {
    pieces.Append(std::string(bundle.substr(at, step)));
  }
  // Read as a bundle to free, its pieces let go of as its files are copied out; one declined is
  // left whole for Deno.
  const auto reading = tarrow::bundle::ReadEszipExplained(std::move(pieces));
  if (pieces.held() != (reading.files ? 0 : bundle.size())) __builtin_trap();
  Differential& diff = differential();
  ++diff.tried;
  if (!reading.files) {
    if (reading.declined.empty()) __builtin_trap();
    return 0;
  }
  // A Wasm module's bytes are its file as they are, where the real reader fails on them: such a
  // bundle has no answer of the real reader to compare.
  bool binary = false;
  for (const auto& f : *reading.files) {
    if (f.Name.empty() || !validText(f.Name)) __builtin_trap();
    binary = binary || !validText(f.Content);
  }
  if (!diff.on || binary) return 0;
  ++diff.taken;
  diff.deno.Prepare();
  diff.deno.Write(bundle);
  auto real = diff.deno.Finish();
  bool same = real.ok() && real.value().size() == reading.files->size();
  for (size_t i = 0; same && i < reading.files->size(); ++i) {
    same = real.value()[i].Name == (*reading.files)[i].Name &&
           real.value()[i].Content == (*reading.files)[i].Content;
  }
  if (!same) {
    std::fprintf(stderr, "eszip-diff: the real reader gives %s\n",
                 real.ok() ? "other files" : real.error().text().c_str());
    for (const auto& f : *reading.files) {
      std::fprintf(stderr, "  built-in: %s (%zu bytes)\n", f.Name.c_str(), f.Content.size());
    }
    if (real.ok()) {
      for (const auto& f : real.value()) {
        std::fprintf(stderr, "  real:     %s (%zu bytes)\n", f.Name.c_str(), f.Content.size());
      }
    }
    __builtin_trap();
  }
  return 0;
}
