#include "docgen/sections.h"

#include <map>

namespace tarrow::docgen {

namespace {

// Which pages a text belongs on.
enum class Kind {
  Root,        // tarrow: the whole story
  Instance,    // list, delete, deploy, download, secrets ...: one instance, its settings
  Transfer,    // sync, migrate: two sides, everything from flags
  Completion,  // completion and its shells
  Plain,       // help, version: nothing read, nothing sent
  Unknown,     // a command this file does not know of: nothing is added
};

Kind kindOf(const std::string& path) {
  static const std::map<std::string, Kind> kKinds = {
      {"tarrow", Kind::Root},
      {"tarrow list", Kind::Instance},
      {"tarrow delete", Kind::Instance},
      {"tarrow deploy", Kind::Instance},
      {"tarrow download", Kind::Instance},
      {"tarrow secrets", Kind::Instance},
      {"tarrow secrets list", Kind::Instance},
      {"tarrow secrets set", Kind::Instance},
      {"tarrow secrets unset", Kind::Instance},
      {"tarrow sync", Kind::Transfer},
      {"tarrow migrate", Kind::Transfer},
      {"tarrow help", Kind::Plain},
      {"tarrow version", Kind::Plain},
  };
  if (const auto it = kKinds.find(path); it != kKinds.end()) return it->second;
  if (path == "tarrow completion" || path.rfind("tarrow completion ", 0) == 0) {
    return Kind::Completion;
  }
  return Kind::Unknown;
}

bool unpacks(const std::string& path) {
  return path == "tarrow download" || path == "tarrow sync" || path == "tarrow migrate";
}

// --- ENVIRONMENT ---

std::vector<Entry> settingsVariables() {
  const auto entry = [](const std::string& var, const std::string& what, const std::string& flag) {
    return Entry{
        var, "The instance's " + what +
                 ", for list, delete, deploy, download and the secrets "
                 "commands, and for the completion of their arguments. It is taken from the first "
                 "source that holds it: this variable (an empty value counts as unset), then the "
                 "flag " +
                 flag +
                 ", then the .env file in the working directory (see FILES).\n\n"
                 "A flag is never silently overridden: when this variable and " +
                 flag +
                 " both hold a value and the two differ, the command stops before sending "
                 "anything, names the flag and the variable, and asks you to unset one of them. "
                 "Neither value is printed. The same value in both is accepted.\n\n"
                 "sync and migrate do not read it: they take both sides from their own flags."};
  };
  return {entry("KORVANTA_API_KEY", "API key", "--key (-k)"),
          entry("KORVANTA_API_URL", "base URL", "--url (-u)")};
}

std::vector<Entry> networkVariables() {
  return {
      {"TARROW_IDLE_TIMEOUT",
       "How many seconds a request may go without a byte moving in either direction before it "
       "fails with a message that names the host; 300 when unset. A positive whole number; any "
       "other value leaves the default. There is no limit on a whole request: a transfer that "
       "keeps moving is never cut, however long it takes. Connecting may take 30 s and a TLS "
       "handshake 10 s."},
      {"TARROW_NO_PROGRESS",
       "Set to 1, no progress line is drawn. Otherwise, when standard error is a terminal and "
       "TERM is not dumb, one line on standard error tells how far an upload or download has "
       "got, and a request that has waited more than a second for its answer shows \"Waiting for "
       "the answer · N s\". The line is redrawn in place, fitted to the terminal's width (again "
       "when the terminal is resized), and erased before any other output and on Ctrl-C, so the "
       "screen ends up as it would through a pipe."},
      {"TARROW_DEBUG",
       "Set to 1, standard error tells where each setting came from (a key only by its source, "
       "never its value) and, for every request, its method, its URL (a password in it as ***), "
       "the answer's status, the bytes sent and received, and the time it took. The progress line "
       "is then off. Standard output is unchanged."},
      {"https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY",
       "The proxy for https URLs, for http URLs, and for both. HTTP_PROXY is ignored when "
       "REQUEST_METHOD is set, as in a CGI environment, where it may come from a request's "
       "header."},
      {"no_proxy, NO_PROXY", "Hosts reached directly, without the proxy: a comma-separated list."},
      {"SSL_CERT_FILE, SSL_CERT_DIR",
       "A file of certificates and a directory of hashed certificates of certificate authorities "
       "that TLS trusts next to the system's: the way to reach an instance whose certificate "
       "comes from a private authority. A certificate from an authority trusted nowhere fails "
       "with a hint to SSL_CERT_FILE."},
  };
}

std::vector<Entry> denoVariables() {
  return {
      {"PATH", "Where deno is looked for, when a bundle needs it (see NOTES)."},
      {"TMPDIR",
       "Where a private folder (mode 0700) for Deno's script is made for the run; removed on "
       "every way out, Ctrl-C included. /tmp when unset."},
  };
}

// --- FILES ---

Entry dotEnvFile() {
  return {".env",
          "Read from the working directory on every run of list, delete, deploy, download and the "
          "secrets commands, and by the completion of their arguments; a missing or unreadable "
          "file is the same as an empty one. Only KORVANTA_API_KEY and KORVANTA_API_URL are "
          "taken from it, and its entries never enter the environment. The syntax, whole:\n"
          "- one NAME=VALUE per line, split at the first =; further = signs belong to the value;\n"
          "- spaces and tabs around the name and the value are dropped, and CR LF line ends read "
          "as LF;\n"
          "- a line that is blank, or whose first character after leading spaces is #, is "
          "skipped, as is a line without =;\n"
          "- a later line replaces an earlier one with the same name.\n\n"
          "Nothing else is understood: quotes around a value are part of the value, a line "
          "that starts with export names a different variable (and so is ignored), a # after a "
          "value is part of the value, and nothing is expanded or unescaped.\n\n"
          "  KORVANTA_API_URL=https://functions.example.com\n"
          "  KORVANTA_API_KEY=abc123"};
}

std::vector<Entry> functionFolders() {
  return {
      {"korvanta/functions/NAME/",
       "The folder that deploy NAME uploads, below the working directory (-d names another). "
       "Every file ending in .ts, .js or .json below it is uploaded, in subfolders too and "
       "node_modules included; every other file is passed over without a message. The first "
       "file named index.ts is the entrypoint. Function folders are named after the function's "
       "slug."},
      {"korvanta/functions/_shared/",
       "Code shared by the functions. Without -d, deploy uploads its .ts, .js and .json files "
       "along with the function's, as ../_shared/..., so that a function imports them as "
       "\"../_shared/util.ts\". It is never deployed as a function of its own, and completion "
       "does not offer it."},
  };
}

Entry downloadFolder() {
  return {"OUTPUT/SLUG/",
          "Where download -s SLUG writes the function's files, under the folder given with -o "
          "(the working directory when not given), made with its parents when missing. A file "
          "that is already there is replaced; a file path from the instance that would lead "
          "outside this folder is refused."};
}

Entry secretsFile() {
  return {"--env-file FILE",
          "The secrets file of secrets set: one NAME=VALUE per line like .env, except that a "
          "value in one pair of double or single quotes loses them. A name that starts with "
          "KORVANTA_ is refused. \"-\" reads standard input (a file named - is ./-), and a pipe "
          "such as <(pass show prod) is read to its end."};
}

std::vector<Entry> completionFiles() {
  return {
      {"/usr/share/bash-completion/completions/tarrow",
       "Bash completion, loaded by bash-completion on the first TAB after tarrow."},
      {"/usr/share/zsh/vendor-completions/_tarrow", "Zsh completion."},
      {"/usr/share/fish/vendor_completions.d/tarrow.fish", "Fish completion."},
  };
}

// --- NOTES ---

std::string denoNote() {
  return "A deployed function's body is a bundle (ESZIP). download, sync and migrate unpack it "
         "with a reader built into tarrow; only a bundle that this reader declines, which is "
         "rare, is handed to Deno, which then must be on PATH as deno (Debian does not ship it: "
         "npm install -g deno). Deno runs a small script with --no-config --no-lock and read and "
         "environment permissions only, so that no deno.json, package.json, lock file or "
         "node_modules around it changes what runs; the script fetches the pinned npm package "
         "@deno/eszip on first use and Deno caches it.";
}

std::string transferNote() {
  return "sync and migrate deploy every function with verify_jwt on and with the slug as its "
         "name (or the --name given for a single function), whatever the source function had; "
         "no other property of the source (its name, import map or entrypoint setting) is "
         "carried over. Each function is downloaded once and deployed once; nothing is retried, "
         "and a failure of one function never stops the others.";
}

std::string completionNote() {
  return "Completion asks the instance for names: the function slugs (with their names) after "
         "delete -s and download -s, with the request that list sends, and the secret names after "
         "secrets unset, with the request that secrets list sends. It sends them to the "
         "instance that the command itself would use, with its key: KORVANTA_API_KEY and "
         "KORVANTA_API_URL, the -k and -u already on the line, or .env in the shell's working "
         "directory. Nothing goes anywhere else, and nothing is sent for the other words. "
         "Without settings, with a flag and its variable that disagree, or when the instance "
         "does not answer within 2 seconds, it offers nothing and says nothing. deploy offers the "
         "folders under korvanta/functions, and -d and -o offer folders, without asking anyone.";
}

std::string waitingNote() {
  return "A request that stalls, with no byte moving either way, fails after "
         "TARROW_IDLE_TIMEOUT seconds (300 by default) with a message that names the host; a "
         "transfer that moves has no time limit. Errors that have a likely cause say it: a "
         "certificate from an unknown authority points to SSL_CERT_FILE, and TLS against a "
         "plain HTTP port says that the server does not speak TLS there.";
}

// --- EXIT STATUS ---

constexpr const char* kExitGeneral =
    "0 when the command did its work. 1 when it failed (a missing or conflicting setting, a "
    "request that failed or was refused, a file that could not be read), reported on standard "
    "output in a line that starts with a red cross mark, and when the command line is wrong (an "
    "unknown "
    "command or flag, a missing required flag, a wrong number of arguments), reported on "
    "standard error.";

// --- EXAMPLES, for the commands whose help has none ---

const std::map<std::string, std::string>& examples() {
  static const std::map<std::string, std::string> kExamples = {
      {"tarrow",
       "  # Settings in a .env file of the project, then the usual round\n"
       "  printf 'KORVANTA_API_URL=https://functions.example.com\\nKORVANTA_API_KEY=abc123\\n' > "
       ".env\n"
       "  tarrow deploy hello-world\n"
       "  tarrow list\n"
       "  tarrow download -s hello-world -o ./out\n"
       "  tarrow delete -s hello-world\n"
       "\n"
       "  # Copy every function from one instance to another\n"
       "  tarrow sync --all --source-key KEY1 --source-url https://a.example.com \\\n"
       "    --target-key KEY2 --target-url https://b.example.com"},
      {"tarrow secrets",
       "  # Set, list and remove secrets\n"
       "  tarrow secrets set API_KEY=abc123\n"
       "  tarrow secrets list\n"
       "  tarrow secrets unset API_KEY"},
      {"tarrow version",
       "  # Show the version and build date\n"
       "  tarrow version"},
      {"tarrow help",
       "  # The help of a command\n"
       "  tarrow help secrets set"},
      {"tarrow completion",
       "  # Completion in the running bash\n"
       "  source <(tarrow completion bash)"},
      {"tarrow completion bash",
       "  # Load completion in the running shell\n"
       "  source <(tarrow completion bash)\n"
       "\n"
       "  # Load it in every new shell\n"
       "  tarrow completion bash > ~/.local/share/bash-completion/completions/tarrow"},
      {"tarrow completion zsh",
       "  # Load it in every new shell (a folder on fpath)\n"
       "  tarrow completion zsh > \"${fpath[1]}/_tarrow\""},
      {"tarrow completion fish",
       "  # Load it in every new shell\n"
       "  tarrow completion fish > ~/.config/fish/completions/tarrow.fish"},
      {"tarrow completion powershell",
       "  # Load completion in the running session\n"
       "  tarrow completion powershell | Out-String | Invoke-Expression"},
  };
  return kExamples;
}

}  // namespace

Sections ExtraSections(const cli::Command& cmd) {
  const std::string path = cmd.CommandPath();
  const Kind kind = kindOf(path);
  Sections s;
  if (const auto it = examples().find(path); it != examples().end()) s.examples = it->second;

  switch (kind) {
    case Kind::Unknown:
      return s;
    case Kind::Plain:
      s.exitStatus = path == "tarrow help"
                         ? "0, also for a topic that is no command (its error goes to standard "
                           "error); 1 when the command line is otherwise wrong."
                         : "0; 1 when the command line is wrong (an unknown flag, an argument).";
      return s;
    case Kind::Completion:
      s.exitStatus =
          "0, also when the instance cannot be asked: completion then offers nothing. 1 when "
          "the command line is wrong.";
      s.environment = settingsVariables();
      s.environment.push_back(networkVariables().back());
      s.files = completionFiles();
      s.files.push_back(dotEnvFile());
      s.notes = completionNote();
      return s;
    case Kind::Transfer:
      s.exitStatus =
          "0 when every function was copied. 1 when any function failed to download or to "
          "deploy (the others are still copied, and the report lists the failed ones), when the "
          "list of functions could not be had or was empty, and when the command line is "
          "wrong.";
      s.environment = networkVariables();
      for (const Entry& e : denoVariables()) s.environment.push_back(e);
      s.notes = transferNote() + "\n\n" + denoNote() + "\n\n" + waitingNote() +
                "\n\nsync and migrate read neither KORVANTA_API_KEY and KORVANTA_API_URL nor a "
                ".env file: both sides come from their flags.";
      return s;
    case Kind::Root:
    case Kind::Instance:
      break;
  }

  s.exitStatus = kExitGeneral;
  if (path == "tarrow download") {
    s.exitStatus += std::string(
        "\n\nA file that cannot be saved is reported on its own line and does not stop the "
        "others; the status stays 0. A function without files prints a warning and ends with "
        "0.");
  }
  if (kind == Kind::Root) {
    s.exitStatus +=
        "\n\ntarrow without a command, and any command with --help, prints help and exits with "
        "0. sync and migrate end with 1 when any function failed.";
  }
  s.environment = settingsVariables();
  for (const Entry& e : networkVariables()) s.environment.push_back(e);
  if (kind == Kind::Root || unpacks(path)) {
    for (const Entry& e : denoVariables()) s.environment.push_back(e);
  }

  s.files.push_back(dotEnvFile());
  if (kind == Kind::Root || path == "tarrow deploy") {
    for (const Entry& e : functionFolders()) s.files.push_back(e);
  }
  if (kind == Kind::Root || path == "tarrow download") s.files.push_back(downloadFolder());
  if (kind == Kind::Root || path == "tarrow secrets set") s.files.push_back(secretsFile());
  if (kind == Kind::Root) {
    for (const Entry& e : completionFiles()) s.files.push_back(e);
  }

  std::vector<std::string> notes;
  if (kind == Kind::Root) notes.push_back(transferNote());
  if (kind == Kind::Root || unpacks(path)) notes.push_back(denoNote());
  notes.push_back(waitingNote());
  if (kind == Kind::Root) notes.push_back(completionNote());
  for (const std::string& n : notes) s.notes += (s.notes.empty() ? "" : "\n\n") + n;
  return s;
}

}  // namespace tarrow::docgen
