#include "cli/parse.h"

#include "utils/base/arguments.h"
#include "utils/base/text.h"

namespace tarrow::cli {

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

namespace {

// The length test makes "-" and the empty word plain, and lets callers read w[1].
bool isFlagWord(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

// "-key" or "-url" as a whole word (or with "=value"), which reads as -k or -u with the rest of
// the word for a value ("ey", "rl"): the long flag meant with one dash. Its name, or "".
std::string_view oneDashLongName(const Command& cmd, std::string_view word) {
  for (std::string_view name : {"key", "url"}) {
    if (word.size() < name.size() + 1 || word.substr(1, name.size()) != name) continue;
    const std::string_view rest = word.substr(name.size() + 1);
    if ((rest.empty() || rest[0] == '=') && cmd.FindFlag(name) != nullptr) return name;
  }
  return {};
}

// Skips switches until a letter that takes a value, or an unknown one, claims the rest of the
// word, or the next word if nothing is left. With h a switch and s a text flag, "hs" gives 1 and
// "hsabc" gives 0.
int shortValueWordsTaken(const Command& cmd, std::string_view letters) {
  for (size_t i = 0; i < letters.size(); ++i) {
    const bool last = i + 1 == letters.size();
    const Flag* f = cmd.FindShorthand(letters[i]);
    if (f == nullptr || f->kind == FlagKind::Text) return last ? 1 : 0;
    if (!last && letters[i + 1] == '=') return 0;
  }
  return 0;
}

}  // namespace

int ValueWordsTaken(const Command& cmd, std::string_view word) {
  if (!isFlagWord(word) || word == "--") return 0;
  if (word[1] != '-') {
    // As --key would be, so that the walk to the command does not take its value for a name.
    if (const auto name = oneDashLongName(cmd, word); !name.empty()) {
      return word.find('=') == std::string_view::npos ? 1 : 0;
    }
    return shortValueWordsTaken(cmd, word.substr(1));
  }
  const std::string_view name = word.substr(2);
  if (name.find('=') != std::string_view::npos) return 0;
  const Flag* f = cmd.FindFlag(name);
  return f == nullptr || f->kind == FlagKind::Text ? 1 : 0;
}

size_t FirstPlainWord(const Command& cmd, const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return words.size();
    if (isFlagWord(w)) {
      // May step past the end when the last flag lacks its value; the loop then ends and the
      // result is still words.size().
      i += static_cast<size_t>(ValueWordsTaken(cmd, w));
    } else if (!w.empty() && w != "-") {
      return i;
    }
  }
  return words.size();
}

Found FindCommand(Command& root, const std::vector<std::string>& words) {
  Found found{&root, words, std::nullopt};
  while (!found.cmd->rawArgs) {
    // Searches from the front after each descent, because the child may know flags its parent had
    // to guess about. From "--slug a deploy b", a root that does not know --slug skips "a" and
    // descends into deploy, leaving "--slug a b".
    const size_t i = FirstPlainWord(*found.cmd, found.rest);
    if (i == found.rest.size()) break;
    Command* child = found.cmd->FindChild(found.rest[i]);
    if (child == nullptr) {
      // Below the root, a word that names no child is left in rest as a possible argument.
      if (found.cmd->Parent() == nullptr) found.unknown = found.rest[i];
      break;
    }
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(i));
    found.cmd = child;
  }
  return found;
}

namespace {

// The flag as the framework's messages name it: "-s, --slug" or "--all".
std::string displayName(const Flag& f) {
  std::string s;
  if (f.shorthand != 0) {
    s += '-';
    s += f.shorthand;
    s += ", ";
  }
  return s + "--" + f.name;
}

Status setFlag(Flag& f, const std::string& value) {
  if (f.kind == FlagKind::Switch) {
    const auto b = ParseBool(value);
    if (!b) {
      return Error(
          "invalid argument " + utils::Quote(value) + " for " + utils::Quote(displayName(f)) +
          " flag: expected one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False");
    }
    f.Set(*b ? "true" : "false");
  } else {
    f.Set(value);
  }
  return {};
}

class FlagParser {
 public:
  FlagParser(Command& cmd, const std::vector<std::string>& words) : cmd_(cmd), words_(words) {}

  Result<std::vector<std::string>> Run() {
    while (next_ < words_.size()) {
      const std::string& w = words_[next_++];
      if (!isFlagWord(w)) {
        args_.push_back(w);
        continue;
      }
      if (w == "--") {
        // Everything after "--" is an argument, even words that look like flags; the "--" itself
        // is dropped.
        args_.insert(args_.end(), words_.begin() + static_cast<std::ptrdiff_t>(next_),
                     words_.end());
        break;
      }
      const Status st = w[1] == '-' ? parseLong(w) : parseShort(w);
      if (!st.ok()) return st.error();
    }
    return std::move(args_);
  }

  // Every value given to a secret flag, not only the last: "--key A --key B" shows A in ps too.
  const std::vector<std::string>& SecretsGiven() const { return secrets_; }

 private:
  Status set(Flag& f, const std::string& value) {
    if (f.secret) secrets_.push_back(value);
    return setFlag(f, value);
  }

  // Takes the next word whatever it looks like: "--slug --all" gives slug the value "--all".
  bool takeNext(std::string& value) {
    if (next_ >= words_.size()) return false;
    value = words_[next_++];
    return true;
  }

  Status parseLong(const std::string& word) {
    std::string_view name = std::string_view(word).substr(2);
    if (name[0] == '-' || name[0] == '=') return Error("bad flag syntax: " + word);
    const size_t eq = name.find('=');
    const bool attached = eq != std::string_view::npos;
    std::string value = attached ? std::string(name.substr(eq + 1)) : std::string();
    name = name.substr(0, eq);
    Flag* f = cmd_.FindFlag(name);
    if (f == nullptr) return Error("unknown flag: --" + std::string(name));
    if (!attached) {
      if (f->kind == FlagKind::Switch) {
        value = "true";
      } else if (!takeNext(value)) {
        return Error("flag needs an argument: " + word);
      }
    }
    return set(*f, value);
  }

  // "-s value", "-svalue", "-s=value", and switches run together ("-hs value").
  Status parseShort(const std::string& word) {
    // Refused before any flag is set: read as -k with "ey" for a value, it would send a wrong
    // key without a word.
    if (const auto name = oneDashLongName(cmd_, word); !name.empty()) {
      const std::string_view shown = std::string_view(word).substr(0, name.size() + 1);
      return Error("unknown flag: " + std::string(shown) + " (did you mean --" + std::string(name) +
                   "?)");
    }
    const std::string_view letters = std::string_view(word).substr(1);
    for (size_t i = 0; i < letters.size();) {
      const char c = letters[i];
      Flag* f = cmd_.FindShorthand(c);
      if (f == nullptr) {
        return Error("unknown shorthand flag: " + utils::QuoteChar(c) + " in " + word);
      }
      std::string value;
      const std::string_view after = letters.substr(i + 1);
      if (!after.empty() && after[0] == '=') {
        value = std::string(after.substr(1));
        i = letters.size();
      } else if (f->kind == FlagKind::Switch) {
        value = "true";
        ++i;
      } else if (!after.empty()) {
        value = std::string(after);
        i = letters.size();
      } else if (!takeNext(value)) {
        return Error("flag needs an argument: " + utils::QuoteChar(c) + " in " + word);
      } else {
        ++i;
      }
      if (Status st = set(*f, value); !st.ok()) return st;
    }
    return {};
  }

  Command& cmd_;
  const std::vector<std::string>& words_;
  size_t next_ = 0;
  std::vector<std::string> args_;
  std::vector<std::string> secrets_;
};

}  // namespace

Result<std::vector<std::string>> ParseFlags(Command& cmd, const std::vector<std::string>& words) {
  FlagParser parser(cmd, words);
  auto parsed = parser.Run();
  // The values are the flags' own copies by now: the words others can read in ps lose them.
  utils::HideArgumentValues(parser.SecretsGiven());
  return parsed;
}

}  // namespace tarrow::cli
