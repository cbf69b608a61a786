/*
 * Builds help and usage screens as strings and leaves the printing to its callers. HelpText puts
 * the description in front of UsageText, which assembles the sections in a fixed order, with
 * command rows from commandList and flag tables from FlagUsages. Each optional section brings its
 * own leading blank line, so one that is absent leaves no gap. The lists hold plain pointers
 * borrowed from the command tree, which must outlive them.
 */
#include "cli/help.h"

#include <algorithm>

#include "utils/base/text.h"

namespace tarrow::cli {

namespace {

constexpr size_t kMinNamePadding = 11;

// Leading spaces must stay, since a flag table starts with an indented row. TrimSpace cuts both
// ends, so its result only locates the last character to keep: "  a " gives offset 2 plus size 1,
// hence "  a".
std::string_view trimRight(std::string_view s) {
  const std::string_view trimmed = utils::TrimSpace(s);
  if (trimmed.empty()) return {};
  return s.substr(0, static_cast<size_t>(trimmed.data() - s.data()) + trimmed.size());
}

// "  -s, --slug string" or "      --all"
std::string flagHead(const Flag& f) {
  std::string head = "  ";
  if (f.shorthand != 0) {
    head += '-';
    head += f.shorthand;
    head += ", ";
  } else {
    // Stands in for "-s, ", so long names line up with or without a shorthand.
    head += "    ";
  }
  head += "--" + f.name;
  if (f.kind == FlagKind::Text) head += " string";
  return head;
}

std::string flagText(const Flag& f) {
  std::string text = f.usage;
  if (f.kind == FlagKind::Text && !f.defValue.empty()) {
    text += " (default " + utils::Quote(f.defValue) + ")";
  }
  return text;
}

std::vector<const Flag*> ownFlags(const Command& cmd) {
  std::vector<const Flag*> flags;
  for (const auto& f : cmd.LocalFlags()) flags.push_back(f.get());
  for (const auto& f : cmd.PersistentFlags()) flags.push_back(f.get());
  return flags;
}

// Starts at the parent, because ownFlags already lists the command's own persistent flags.
std::vector<const Flag*> inheritedFlags(const Command& cmd) {
  std::vector<const Flag*> flags;
  for (const Command* p = cmd.Parent(); p != nullptr; p = p->Parent()) {
    for (const auto& f : p->PersistentFlags()) flags.push_back(f.get());
  }
  return flags;
}

std::string commandList(const Command& cmd) {
  auto children = VisibleChildren(cmd);
  size_t width = kMinNamePadding;
  for (const Command* c : children) width = std::max(width, c->Name().size());
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  std::string out;
  for (const Command* c : children) {
    std::string name = c->Name();
    // Never cuts a name, as width is at least the longest one.
    name.resize(width, ' ');
    out += "\n  " + name + " " + c->shortDesc;
  }
  return out;
}

std::string useLine(const Command& cmd) {
  std::string line =
      cmd.Parent() != nullptr ? cmd.Parent()->CommandPath() + " " + cmd.use : cmd.use;
  return line + " [flags]";
}

}  // namespace

std::vector<const Command*> VisibleChildren(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& c : cmd.Children()) {
    if (!c->hidden) out.push_back(c.get());
  }
  return out;
}

// Takes the list by value, so sorting leaves the caller's order alone. With "  -s, --slug string"
// (19 characters) as the longest head, each help text starts after 22.
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  size_t width = 0;
  for (const Flag* f : flags) width = std::max(width, flagHead(*f).size());
  std::string out;
  for (const Flag* f : flags) {
    std::string head = flagHead(*f);
    head.resize(width + 3, ' ');
    out += head + flagText(*f) + "\n";
  }
  return out;
}

std::string UsageText(const Command& cmd) {
  const bool hasSubcommands = !VisibleChildren(cmd).empty();
  std::string out = "Usage:";
  // A command without a handler cannot run by itself, so it gets no line of its own.
  if (cmd.run) out += "\n  " + useLine(cmd);
  if (hasSubcommands) out += "\n  " + cmd.CommandPath() + " [command]";
  if (!cmd.example.empty()) out += "\n\nExamples:\n" + cmd.example;
  if (hasSubcommands) out += "\n\nAvailable Commands:" + commandList(cmd);
  const auto own = ownFlags(cmd);
  // The table's last line break is trimmed, or the next section would follow two blank lines.
  if (!own.empty()) out += "\n\nFlags:\n" + std::string(trimRight(FlagUsages(own)));
  const auto inherited = inheritedFlags(cmd);
  if (!inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + std::string(trimRight(FlagUsages(inherited)));
  }
  if (hasSubcommands) {
    out += "\n\nUse \"" + cmd.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string HelpText(const Command& cmd) {
  const std::string_view desc = trimRight(cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc);
  std::string out;
  if (!desc.empty()) out.append(desc).append("\n\n");
  return out + UsageText(cmd);
}

}  // namespace tarrow::cli
