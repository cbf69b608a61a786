#include "docgen/manpage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/help.h"

namespace tarrow::docgen {

namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Escaped text broken at spaces into source lines of at most 80 bytes where a word allows (the
// break changes nothing in filled text).
std::string wrap(const std::string& escaped) {
  constexpr size_t kWidth = 80;
  std::string out;
  size_t start = 0;
  while (escaped.size() - start > kWidth) {
    size_t cut = escaped.rfind(' ', start + kWidth);
    if (cut == std::string::npos || cut <= start) cut = escaped.find(' ', start + kWidth);
    if (cut == std::string::npos) break;
    out.append(escaped, start, cut - start).append("\n");
    start = cut + 1;
    if (escaped[start] == '.' || escaped[start] == '\'') out += "\\&";
  }
  out.append(escaped, start);
  return out;
}

std::string prose(std::string_view text) { return wrap(RoffLine(text, TextKind::Prose)); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Paragraphs are runs of lines between blank lines.
std::vector<std::vector<std::string_view>> paragraphs(std::string_view text) {
  std::vector<std::vector<std::string_view>> out(1);
  for (std::string_view line : splitLines(text)) {
    if (isBlank(line)) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(line);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// "- item" or "2. item"
bool startsListItem(std::string_view line) {
  if (line.substr(0, 2) == "- ") return true;
  const size_t digits = line.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos && line.substr(digits, 2) == ". ";
}

size_t indentOf(std::string_view line) { return line.find_first_not_of(' '); }

// A paragraph whose every line is indented is a literal block (a command to type, an example):
// kept line by line, the common indent removed, set off from the text.
std::string literalBlock(const std::vector<std::string_view>& lines) {
  size_t indent = std::string_view::npos;
  for (std::string_view l : lines) indent = std::min(indent, indentOf(l));
  std::string out = ".RS 4\n.nf\n";
  for (std::string_view l : lines) out += RoffLine(l.substr(indent), TextKind::Code) + "\n";
  out += ".fi\n.RE\n";
  return out;
}

// Where a text stands: at the section's margin, or as the body of a tagged paragraph (.TP),
// whose indent a .PP would end.
enum class Place { Section, Entry };

// A help text as manual page paragraphs: blank lines part them, indented paragraphs are literal
// blocks, and the rest is filled text in which list items keep their own lines.
std::string body(std::string_view text, Place place = Place::Section) {
  std::string out;
  bool first = true;
  for (const auto& para : paragraphs(text)) {
    if (!first) out += place == Place::Section ? ".PP\n" : ".IP\n";
    first = false;
    const bool literal =
        std::all_of(para.begin(), para.end(), [](std::string_view l) { return l.front() == ' '; });
    if (literal && place == Place::Entry) {
      // Set off by the entry's own indent; .RS there would count from the section's margin.
      std::string block = literalBlock(para);
      block = block.substr(block.find(".nf"));
      out += block.substr(0, block.rfind(".RE"));
      continue;
    }
    if (literal) {
      out += literalBlock(para);
      continue;
    }
    // A list item, and the line after a colon that opens a list, start a line of their own.
    std::string line;
    for (size_t i = 0; i < para.size(); ++i) {
      if (i > 0 && (startsListItem(para[i]) || para[i - 1].back() == ':')) {
        out += prose(line) + "\n.br\n";
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += para[i];
    }
    out += prose(line) + "\n";
  }
  return out;
}

std::string bold(std::string_view text) { return "\\fB" + RoffLine(text, TextKind::Code) + "\\fR"; }

std::string flagEntry(const cli::Flag& f) {
  std::string head;
  if (f.shorthand != 0) head += bold(std::string("-") + f.shorthand) + ", ";
  head += bold("--" + f.name);
  if (f.kind == cli::FlagKind::Text) head += " \\fIstring\\fR";
  std::string usage = f.usage;
  if (f.kind == cli::FlagKind::Text && !f.defValue.empty()) {
    usage += " (default \"" + f.defValue + "\")";
  }
  return ".TP\n" + head + "\n" + prose(usage) + "\n";
}

std::string optionsSection(const std::string& title, std::vector<const cli::Flag*> flags) {
  if (flags.empty()) return "";
  std::sort(flags.begin(), flags.end(),
            [](const cli::Flag* a, const cli::Flag* b) { return a->name < b->name; });
  std::string out = ".SH " + title + "\n";
  for (const cli::Flag* f : flags) out += flagEntry(*f);
  return out;
}

std::string entriesSection(const std::string& title, const std::vector<cli::ManualEntry>& entries) {
  if (entries.empty()) return "";
  std::string out = ".SH " + title + "\n";
  for (const cli::ManualEntry& e : entries) {
    out += ".TP\n" + bold(e.term) + "\n" + body(e.text, Place::Entry);
  }
  return out;
}

std::vector<const cli::Command*> sortedChildren(const cli::Command& cmd) {
  auto children = cli::VisibleChildren(cmd);
  std::sort(children.begin(), children.end(),
            [](const cli::Command* a, const cli::Command* b) { return a->Name() < b->Name(); });
  return children;
}

std::string synopsis(const cli::Command& cmd, bool hasChildren) {
  std::string out = ".SH SYNOPSIS\n";
  if (cmd.run) {
    std::string path = cmd.CommandPath();
    std::string_view rest;
    if (const size_t sp = cmd.use.find(' '); sp != std::string::npos) {
      rest = std::string_view(cmd.use).substr(sp + 1);
    }
    out += bold(path);
    if (!rest.empty()) out += " " + RoffLine(rest, TextKind::Code);
    out += " [flags]\n";
    if (hasChildren) out += ".br\n";
  }
  if (hasChildren) out += bold(cmd.CommandPath()) + " [command]\n";
  return out;
}

const cli::Command& rootOf(const cli::Command& cmd) {
  const cli::Command* c = &cmd;
  while (c->Parent() != nullptr) c = c->Parent();
  return *c;
}

// The root, the parent, the siblings and the children, each once.
std::string seeAlso(const cli::Command& cmd, const std::vector<const cli::Command*>& children) {
  std::vector<const cli::Command*> refs;
  if (const cli::Command* parent = cmd.Parent(); parent != nullptr) {
    if (parent->Parent() != nullptr) refs.push_back(&rootOf(*parent));
    refs.push_back(parent);
    for (const cli::Command* sibling : sortedChildren(*parent)) {
      if (sibling != &cmd) refs.push_back(sibling);
    }
  }
  refs.insert(refs.end(), children.begin(), children.end());
  if (refs.empty()) return "";
  std::string out = ".SH SEE ALSO\n";
  for (size_t i = 0; i < refs.size(); ++i) {
    out += ".BR " + RoffLine(PageName(*refs[i]), TextKind::Code) + " (1)";
    out += i + 1 < refs.size() ? ",\n" : "\n";
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string RoffLine(std::string_view line, TextKind kind) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // In prose a hyphen is a minus only where a flag name starts: "-s", "--all".
      const char prev = i > 0 ? line[i - 1] : ' ';
      const char next = i + 1 < line.size() ? line[i + 1] : ' ';
      const bool flagStart = (std::isspace(static_cast<unsigned char>(prev)) != 0 || prev == '(' ||
                              prev == '-' || prev == '"') &&
                             (std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '-');
      out += kind == TextKind::Code || flagStart ? "\\-" : "-";
    } else if (c == '\t') {
      out += ' ';
    } else if ((static_cast<unsigned char>(c) & 0x80) != 0) {
      // Beyond ASCII as a named code point, which both formatters read whatever the page's
      // encoding is taken to be.
      const auto lead = static_cast<unsigned char>(c);
      const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      unsigned cp = len == 4 ? lead & 0x07u : len == 3 ? lead & 0x0Fu : lead & 0x1Fu;
      for (size_t k = 1; k < len && i + k < line.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3Fu);
      }
      if (len == 1) cp = 0xFFFD;  // a stray continuation byte
      i += len - 1;
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", cp);
      out += buf;
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string PageName(const cli::Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::vector<const cli::Command*> DocumentedCommands(const cli::Command& root) {
  std::vector<const cli::Command*> out{&root};
  for (const cli::Command* c : sortedChildren(root)) {
    auto below = DocumentedCommands(*c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

std::string ManPage(const cli::Command& cmd, const PageInfo& info) {
  const auto children = sortedChildren(cmd);
  const std::string name = PageName(cmd);
  const std::string program = rootOf(cmd).Name();

  std::string out =
      ".\\\" Written from the command tree at build time; edit the command, not this page.\n";
  out += ".TH \"" + RoffLine(upper(name), TextKind::Code) + "\" 1 \"" + info.date + "\" \"" +
         program + " " + info.version + "\" \"User Commands\"\n.nh\n";
  out += ".SH NAME\n" +
         wrap(RoffLine(name, TextKind::Code) + " \\- " + RoffLine(cmd.shortDesc, TextKind::Prose)) +
         "\n";
  out += synopsis(cmd, !children.empty());
  out += ".SH DESCRIPTION\n" + body(cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc);
  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (const cli::Command* c : children) {
      out += ".TP\n" + bold(c->Name()) + "\n" + prose(c->shortDesc) + "\n";
    }
  }

  std::vector<const cli::Flag*> own;
  for (const auto& f : cmd.LocalFlags()) own.push_back(f.get());
  for (const auto& f : cmd.PersistentFlags()) own.push_back(f.get());
  std::vector<const cli::Flag*> inherited;
  for (const cli::Command* a = cmd.Parent(); a != nullptr; a = a->Parent()) {
    for (const auto& f : a->PersistentFlags()) inherited.push_back(f.get());
  }
  out += optionsSection("OPTIONS", own);
  out += optionsSection("GLOBAL OPTIONS", inherited);

  const cli::Manual& extra = cmd.manual;
  if (!extra.exitStatus.empty()) out += ".SH EXIT STATUS\n" + body(extra.exitStatus);
  out += entriesSection("ENVIRONMENT", extra.environment);
  out += entriesSection("FILES", extra.files);
  if (!extra.notes.empty()) out += ".SH NOTES\n" + body(extra.notes);
  std::string examples = cmd.example;
  if (!extra.examples.empty()) examples += (examples.empty() ? "" : "\n\n") + extra.examples;
  if (!examples.empty()) out += ".SH EXAMPLES\n" + body(examples);
  out += seeAlso(cmd, children);
  return out;
}

}  // namespace tarrow::docgen
