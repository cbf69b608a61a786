/*
 * Holds the command tree and its flags: declaring them, finding them by name and passing their
 * values on. A parent owns its children and each command owns its flags through unique_ptr, so
 * references handed out at declaration survive later additions to the lists. A flag's value and
 * changed mark are the source; Publish copies them to the bound fields, at binding and again on
 * every Set. Lookups walk from a command towards the root, which is how persistent flags reach
 * subcommands.
 */
#include "cli/command.h"

#include <stdexcept>

namespace tarrow::cli {

namespace {

std::unique_ptr<Flag> makeFlag(std::string name, char shorthand, FlagKind kind,
                               std::string defValue, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->kind = kind;
  f->defValue = std::move(defValue);
  f->usage = std::move(usage);
  f->value = f->defValue;
  return f;
}

Flag* findIn(const std::vector<std::unique_ptr<Flag>>& flags, std::string_view name) {
  for (const auto& f : flags) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* findShortIn(const std::vector<std::unique_ptr<Flag>>& flags, char c) {
  for (const auto& f : flags) {
    // Zero stands for no shorthand, so flags without one can't match, even when c is zero.
    if (f->shorthand != 0 && f->shorthand == c) return f.get();
  }
  return nullptr;
}

}  // namespace

// Publishing at once puts false into the field at declaration, so it is valid even if the flag
// never appears on the line.
Flag& Flag::BindGiven(bool* given) {
  givenTarget = given;
  Publish();
  return *this;
}

void Flag::Set(std::string newValue) {
  value = std::move(newValue);
  // Marked even when the new value equals the default, and before Publish, which copies the mark
  // out.
  changed = true;
  Publish();
}

void Flag::Publish() const {
  if (textTarget != nullptr) *textTarget = value;
  // Only the exact text "true" switches the field on; "1" or "TRUE" gives false.
  if (switchTarget != nullptr) *switchTarget = value == "true";
  if (givenTarget != nullptr) *givenTarget = changed;
}

std::string Command::Name() const {
  const auto space = use.find(' ');
  // For "deploy <function-name>" this is "deploy"; a use line without a space is the name as a
  // whole.
  return space == std::string::npos ? use : use.substr(0, space);
}

std::string Command::CommandPath() const {
  return parent_ != nullptr ? parent_->CommandPath() + " " + Name() : Name();
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The back pointer is not owning; it holds because the parent owns the child and commands can't
  // be copied.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

Command* Command::FindChild(std::string_view word) const {
  for (const auto& c : children_) {
    // Each child's name and aliases are tried before the next child, so an earlier child's alias
    // wins over a later child's name.
    if (c->Name() == word) return c.get();
    for (const auto& alias : c->aliases) {
      if (alias == word) return c.get();
    }
  }
  return nullptr;
}

Flag& Command::TextFlag(std::string* target, std::string name, char shorthand, std::string defValue,
                        std::string usage) {
  localFlags_.push_back(
      makeFlag(std::move(name), shorthand, FlagKind::Text, std::move(defValue), std::move(usage)));
  Flag& f = *localFlags_.back();
  f.textTarget = target;
  f.Publish();
  return f;
}

Flag& Command::SwitchFlag(std::string name, char shorthand, std::string usage) {
  localFlags_.push_back(
      makeFlag(std::move(name), shorthand, FlagKind::Switch, "false", std::move(usage)));
  return *localFlags_.back();
}

Flag& Command::SwitchFlag(bool* target, std::string name, char shorthand, std::string usage) {
  Flag& f = SwitchFlag(std::move(name), shorthand, std::move(usage));
  f.switchTarget = target;
  f.Publish();
  return f;
}

Flag& Command::PersistentTextFlag(std::string* target, std::string name, char shorthand,
                                  std::string defValue, std::string usage) {
  persistentFlags_.push_back(
      makeFlag(std::move(name), shorthand, FlagKind::Text, std::move(defValue), std::move(usage)));
  Flag& f = *persistentFlags_.back();
  f.textTarget = target;
  f.Publish();
  return f;
}

void Command::EnsureHelpFlag() {
  // Ancestors are not searched, so each command gets a help switch of its own; a second call finds
  // the first one's and adds nothing.
  if (findIn(localFlags_, "help") != nullptr || findIn(persistentFlags_, "help") != nullptr) return;
  SwitchFlag("help", 'h', "help for " + Name());
}

void Command::MarkRequired(std::string_view name) { required_.emplace_back(name); }

void Command::MarkOneRequired(std::vector<std::string> names) {
  oneRequired_.push_back(std::move(names));
}

void Command::MarkMutuallyExclusive(std::vector<std::string> names) {
  exclusive_.push_back(std::move(names));
}

// The nearest declaration wins: local flags first, then persistent ones from this command up to
// the root. An ancestor's local flags stay invisible here.
Flag* Command::FindFlag(std::string_view name) const {
  if (Flag* f = findIn(localFlags_, name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = findIn(c->persistentFlags_, name)) return f;
  }
  return nullptr;
}

Flag* Command::FindShorthand(char c) const {
  if (c == 0) return nullptr;
  if (Flag* f = findShortIn(localFlags_, c)) return f;
  for (const Command* cmd = this; cmd != nullptr; cmd = cmd->parent_) {
    if (Flag* f = findShortIn(cmd->persistentFlags_, c)) return f;
  }
  return nullptr;
}

namespace {

const Flag& mustFind(const Command& cmd, std::string_view name) {
  const Flag* f = cmd.FindFlag(name);
  if (f == nullptr) {
    throw std::logic_error("command " + cmd.CommandPath() + " has no flag --" + std::string(name));
  }
  return *f;
}

}  // namespace

bool Command::GetBool(std::string_view name) const { return mustFind(*this, name).value == "true"; }

bool Command::Changed(std::string_view name) const { return mustFind(*this, name).changed; }

}  // namespace tarrow::cli
