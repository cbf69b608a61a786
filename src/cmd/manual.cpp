/*
 * Builds the texts of the manual pages as plain strings and entries. Small functions each return
 * one entry, a list of entries or a note, and instanceManual, transferManual and completionManual
 * at the end join them into a cli::Manual. A Page or bool argument picks the wording for the page
 * at hand. No state is shared and every call builds fresh values, so the order of calls matters
 * only as the order of entries on the page. Defaults and limits are spelled out as literals, and
 * some appear in several texts, so a changed number has to be changed in each of them.
 */
#include "cmd/manual.h"

#include <utility>

namespace tarrow::cmd {

// One lambda writes both entries, so the key and the URL are always described in the same words.
// Completion has a text of its own; Command and Tool share one, to which Tool adds two passages.
std::vector<cli::ManualEntry> settingsVariables(Page page) {
  // what and flag land in the middle of sentences, so they must be noun phrases without an
  // article: "API key" gives "The API key of the instance" here and "The instance's API key"
  // further down.
  const auto entry = [page](const std::string& var, const std::string& what,
                            const std::string& flag) {
    // Completion differs in more than tone: a flag and a variable that disagree end in silence
    // rather than in an error message, so the shared text below would be untrue on that page.
    if (page == Page::Completion) {
      return cli::ManualEntry{
          var, "The " + what +
                   " of the instance that completion asks, taken as the command being completed "
                   "would take it: from this variable (an empty value counts as unset), then the "
                   "flag " +
                   flag +
                   " already on the line, then the .env file in the shell's working directory "
                   "(see FILES). When this variable and " +
                   flag +
                   " both hold a value and the two differ, completion offers nothing and "
                   "sends nothing."};
    }
    // Left without a full stop, because the next piece either goes on with a comma (Tool) or
    // closes the sentence (Command).
    std::string text = "The instance's " + what;
    if (page == Page::Tool) {
      text +=
          ", for list, delete, deploy, download and the secrets commands, and for the completion "
          "of their arguments";
    }
    // The leading ". " ends the sentence begun above, with or without the Tool insertion. The
    // sources are told in order of precedence: variable, flag, .env. A flag that differs from the
    // variable is an error, not a loser in that order, which is why the second paragraph is
    // needed.
    text +=
        ". It is taken from the first source that holds it: this variable (an empty value "
        "counts as unset), then the flag " +
        flag +
        ", then the .env file in the working directory (see FILES).\n\n"
        "A flag is never silently overridden: when this variable and " +
        flag +
        " both hold a value and the two differ, the command stops before sending anything, "
        "names the flag and the variable, and asks you to unset one of them. Neither value "
        "is printed. The same value in both is accepted.";
    // Only tarrow's own page covers sync and migrate beside the commands that read these
    // variables, so only there could a reader take the entry to apply to them.
    if (page == Page::Tool) {
      text += "\n\nsync and migrate do not read it: they take both sides from their own flags.";
    }
    return cli::ManualEntry{var, text};
  };
  // The page keeps this order, key before URL. The flag text holds the long and the short
  // spelling, as it is printed inside the sentences about conflicts.
  return {entry("KORVANTA_API_KEY", "API key", "--key (-k)"),
          entry("KORVANTA_API_URL", "base URL", "--url (-u)")};
}

// Kept apart from requestVariables because completionManual lists these entries alone, without the
// idle limit and progress line. Names that share a meaning share one entry, so the first one holds
// six names under one text.
std::vector<cli::ManualEntry> proxyVariables() {
  return {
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

// bodies changes the TARROW_NO_PROGRESS entry alone; the other entries read the same for every
// command.
std::vector<cli::ManualEntry> requestVariables(bool bodies) {
  // A fragment that must run into the quoted waiting line after it. With bodies, standard error is
  // named in the first clause and the fragment ends in "shows"; without, that clause is missing,
  // so "on standard error," follows "shows" and its comma closes the insertion.
  const std::string shown =
      bodies ? "one line on standard error tells how far an upload or download has got, and a "
               "request that has waited more than a second for its answer shows"
             : "a request that has waited more than a second for its answer shows, on standard "
               "error,";
  // The choice between the two "Set to 1" literals is wrapped in std::string because two C strings
  // cannot be joined with +; from there on each + appends to a string.
  std::vector<cli::ManualEntry> out = {
      {"TARROW_IDLE_TIMEOUT",
       "How many seconds a request may go without a byte moving in either direction before it "
       "fails with a message that names the host; 300 when unset. A positive whole number; any "
       "other value leaves the default. There is no limit on a whole request: a transfer that "
       "keeps moving is never cut, however long it takes. Connecting may take 30 s and a TLS "
       "handshake 10 s."},
      {"TARROW_NO_PROGRESS",
       std::string(bodies ? "Set to 1, no progress line is drawn."
                          : "Set to 1, no waiting line "
                            "is drawn.") +
           " Otherwise, when standard error is a terminal and TERM is not dumb, " + shown +
           " \"Waiting for the answer · N s\". The line is redrawn in place, fitted to the "
           "terminal's width (again when the terminal is resized), and erased before any other "
           "output and on Ctrl-C, so the screen ends up as it would through a pipe."},
      {"TARROW_DEBUG",
       "Set to 1, standard error tells where each setting came from (a key only by its source, "
       "never its value) and, for every request, its method, its URL (a password in it as ***), "
       "the answer's status, the bytes sent and received, and the time it took. The progress line "
       "is then off. Standard output is unchanged."},
      {"TARROW_NO_REUSE",
       "Set to 1, every request opens a connection of its own, with a full TLS handshake. "
       "Otherwise connections are kept for the whole run and used again for the same scheme, "
       "host, port and proxy, and TLS sessions are resumed. When a kept connection has died before "
       "any answer, a GET is sent again on a new one; any other request is never sent twice."},
  };
  // The loop keeps the returned vector alive until it ends, so moving its elements out is valid.
  // The proxy entries thus come after the request entries on every page that uses this function.
  for (cli::ManualEntry& e : proxyVariables()) out.push_back(std::move(e));
  return out;
}

// By the rule in the heap entry, a 10 MiB bundle gets 512 + 4 × 10 = 552 MiB:
// TARROW_DENO_HEAP_MIB=600 then raises the limit, while 500 changes nothing. The PATH entry refers
// to NOTES, so a page with these entries needs denoNote() as well.
std::vector<cli::ManualEntry> denoVariables(bool transfers) {
  // transfers adds one clause to the TMPDIR entry. The parentheses around that choice are needed,
  // since ?: binds more loosely than +, and the text before it must be a std::string for + to
  // work.
  return {
      {"PATH", "Where deno is looked for, when a bundle needs it (see NOTES)."},
      {"TARROW_DENO_HEAP_MIB",
       "Deno's V8 heap limit in MiB, when larger than the one sized from the bundle (512 MiB and "
       "4 MiB for each MiB of the bundle). A positive whole number; any other value leaves the "
       "sized limit. A Deno that makes no progress (takes no input and prints no answer; "
       "diagnostics alone are none) for TARROW_IDLE_TIMEOUT seconds is ended and its bundle "
       "fails."},
      {"TMPDIR", std::string("Where the private folder (mode 0700) for Deno's script is made, "
                             "parse-eszip-uid<user id>: the same for all of a user's runs, so "
                             "that Deno's cache keeps one entry for the script, and removed by "
                             "the last run that uses it") +
                     (transfers ? ", and for sync and migrate one for the files that wait for "
                                  "their deploy beyond TARROW_AHEAD_BYTES"
                                : "") +
                     "; removed on every way out, Ctrl-C included. /tmp when unset."},
  };
}

// The default is 512 × 1024 × 1024 = 536870912 bytes, so the unpacked files that wait may take up
// at most 268435456 of them (256 MiB) before the rest goes to disk. The folder meant here is the
// one that denoVariables(true) mentions under TMPDIR.
cli::ManualEntry aheadVariable() {
  return {"TARROW_AHEAD_BYTES",
          "sync and migrate: the most bytes the run holds in memory, 536870912 (512 MiB) when "
          "unset; a positive whole number, any other value leaves the default. It bounds the "
          "bodies fetched and decoded ahead (up to four) and, in at most half of it, the unpacked "
          "files that wait for their deploy. Files beyond it are written to a private folder "
          "(mode 0700) under TMPDIR and read back as their deploy sends them; the output and what "
          "the target receives do not change. A single body may still reach the 2 GiB cap once "
          "it is next, and the function being unpacked comes on top."};
}

// The text has three parts: who reads the file, which depends on the page; what is taken from it
// and how its URL and key belong together, the same everywhere; and the syntax, in full on the
// Tool page and as a pointer to it on the others.
cli::ManualEntry dotEnvFile(Page page) {
  // The last branch is Page::Command. Each choice is a clause without a full stop, since the text
  // goes on with "; a missing or unreadable file".
  const char* readBy =
      page == Page::Tool ? "Read from the working directory on every run of list, delete, deploy, "
                           "download and the secrets commands, and by the completion of their "
                           "arguments"
      : page == Page::Completion
          ? "Read from the shell's working directory by the completion of the arguments of "
            "list, delete, deploy, download and the secrets commands"
          : "Read from the working directory on every run";
  // The pairing rule limits the order told by settingsVariables: .env is the last source for each
  // value, but not for each on its own. With the URL only in .env and a key in KORVANTA_API_KEY,
  // the order alone would join the two, and the text says that the command stops instead.
  std::string text = std::string(readBy) +
                     "; a missing or unreadable file is the same as an empty one. Only "
                     "KORVANTA_API_KEY and KORVANTA_API_URL are taken from it, and its entries "
                     "never enter the environment.\n\n"
                     "A URL taken from it gets its key from it too. The file comes with whatever "
                     "folder you stand in, a cloned repository's as well, and your own key must "
                     "not go to an address that folder chose: with the URL from .env and the key "
                     "from KORVANTA_API_KEY or --key, the command stops before sending anything "
                     "and names both sources, and completion offers nothing. Put both in .env, or "
                     "give the URL by --url or KORVANTA_API_URL as well.";
  // The syntax is written out once, in tarrow(1), so that pages cannot come to disagree about it.
  // The short summary here has to stay true to the list below.
  if (page != Page::Tool) {
    return {".env", text +
                        "\n\nIts syntax is in tarrow(1), under FILES: one NAME=VALUE per line, "
                        "nothing quoted, expanded or unescaped."};
  }
  // Examples of these rules: A=b=c gives A the value b=c; A="b" keeps its quotes in the value;
  // export A=b sets a variable called "export A", which is neither of the two names taken from the
  // file.
  text +=
      "\n\nThe syntax, whole:\n"
      "- one NAME=VALUE per line, split at the first =; further = signs belong to the value;\n"
      "- spaces and tabs around the name and the value are dropped, and CR LF line ends read as "
      "LF;\n"
      "- a line that is blank, or whose first character after leading spaces is #, is skipped, "
      "as is a line without =;\n"
      "- a later line replaces an earlier one with the same name.\n\n"
      "Nothing else is understood: quotes around a value are part of the value, a line that "
      "starts with export names a different variable (and so is ignored), a # after a value is "
      "part of the value, and nothing is expanded or unescaped.\n\n"
      "  KORVANTA_API_URL=https://functions.example.com\n"
      "  KORVANTA_API_KEY=abc123";
  return {".env", text};
}

// LoadFiles lists files in pre-order with names in ascending byte order, which gives "the first
// file named index.ts" a definite meaning. The same three endings apply to both folders, so a
// change to the set of uploaded files touches both entries.
std::vector<cli::ManualEntry> functionFolders() {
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

// The words in capitals stand for flag values: download -s hello -o out writes below out/hello/,
// and without -o below ./hello/, as DownloadOptions starts with ".".
cli::ManualEntry downloadFolder() {
  return {"OUTPUT/SLUG/",
          "Where download -s SLUG writes the function's files, under the folder given with -o "
          "(the working directory when not given), made with its parents when missing. A file "
          "that is already there is replaced; a file path from the instance that would lead "
          "outside this folder is refused."};
}

// Described by its difference from .env, which has to be kept when either text changes: A="b"
// means b in this file, while in .env the quotes stay part of the value.
cli::ManualEntry secretsFile() {
  return {"--env-file FILE",
          "The secrets file of secrets set: one NAME=VALUE per line like .env, except that a "
          "value in one pair of double or single quotes loses them. A name that starts with "
          "KORVANTA_ is refused. \"-\" reads standard input (a file named - is ./-), and a pipe "
          "such as <(pass show prod) is read to its end. It holds at most 64 MiB, a line at most "
          "64 KiB: a larger one is refused as soon as it shows, and nothing is sent."};
}

// Each shell looks for a file name of its own form: the bare command name for bash, a leading
// underscore for zsh, the ending .fish for fish. PowerShell has no entry, since it needs the line
// that installedCompletionNote() points to.
std::vector<cli::ManualEntry> completionFiles() {
  return {
      {"/usr/share/bash-completion/completions/tarrow",
       "Bash completion, loaded by bash-completion on the first TAB after tarrow."},
      {"/usr/share/zsh/vendor-completions/_tarrow",
       "Zsh completion, loaded by compinit, which finds it on zsh's own fpath."},
      {"/usr/share/fish/vendor_completions.d/tarrow.fish",
       "Fish completion, loaded on the first TAB after tarrow."},
  };
}

// Goes with denoVariables(), whose PATH entry sends the reader to NOTES. instanceManual() includes
// neither, so a command that unpacks bundles has to add both to its page.
std::string denoNote() {
  return "A deployed function's body is a bundle (ESZIP). download, sync and migrate unpack it "
         "with a reader built into tarrow; only a bundle that this reader declines, which is "
         "rare, is handed to Deno, which then must be on PATH as deno (Debian does not ship it: "
         "npm install -g deno). Deno runs a small script with --no-config --no-lock and read and "
         "environment permissions only, so that no deno.json, package.json, lock file or "
         "node_modules around it changes what runs; the script fetches the pinned npm package "
         "@deno/eszip on first use and Deno caches it.";
}

// For example, a function with the slug hello and the display name Greeter arrives named hello,
// with verify_jwt on even if the source had it off.
std::string transferNote() {
  return "sync and migrate deploy every function with verify_jwt on and with the slug as its "
         "name (or the --name given for a single function), whatever the source function had; "
         "no other property of the source (its name, import map or entrypoint setting) is "
         "carried over. Each function is downloaded once and deployed once; nothing is retried, "
         "and a failure of one function never stops the others.";
}

// Refers to FILES for the rule on a URL from .env, so it belongs on a page that also has
// dotEnvFile(). The silence on a conflict is told in settingsVariables(Page::Completion) too, and
// the two must agree. The 2 seconds are completion's own limit, apart from TARROW_IDLE_TIMEOUT.
std::string completionNote() {
  return "Completion asks the instance for names: the function slugs (with their names) after "
         "delete -s and download -s, with the request that list sends, and the secret names after "
         "secrets unset, with the request that secrets list sends. It sends them to the "
         "instance that the command itself would use, with its key: KORVANTA_API_KEY and "
         "KORVANTA_API_URL, the -k and -u already on the line, or .env in the shell's working "
         "directory (a URL from .env only with the key from there: see FILES). Nothing goes "
         "anywhere else, and nothing is sent for the other words. "
         "Without settings, with a flag and its variable that disagree, or when the instance "
         "does not answer within 2 seconds, it offers nothing and says nothing. deploy offers the "
         "folders under korvanta/functions, and -d and -o offer folders, without asking anyone.";
}

// Relies on two other sections of the same page: FILES, filled from completionFiles(), and
// DESCRIPTION, which must hold the startup lines it mentions.
std::string installedCompletionNote() {
  return "The package (and cmake --install, under its prefix) installs the completion of bash, "
         "zsh and fish where those shells look for it (see FILES): installed, tarrow completes "
         "in them with no line added to ~/.bashrc, ~/.zshrc or a fish configuration. The lines "
         "in DESCRIPTION are for a tarrow that is not installed so, and for PowerShell.";
}

// The 300 seconds repeat the default given in requestVariables(). The size limits count decoded
// bytes: a compressed body of 10 MiB that unpacks to 3 GiB is past the cap, however little went
// over the wire.
std::string waitingNote() {
  return "A request that stalls, with no byte moving either way, fails after "
         "TARROW_IDLE_TIMEOUT seconds (300 by default) with a message that names the host; a "
         "transfer that moves has no time limit. Errors that have a likely cause say it: a "
         "certificate from an unknown authority points to SSL_CERT_FILE, and TLS against a "
         "plain HTTP port says that the server does not speak TLS there.\n\n"
         "No answer's body may hold more than 2 GiB, compressed or not (decoded, for a "
         "compressed one), and a list answer (of list, secrets list and the list step of sync "
         "and migrate) at most 64 MiB decoded: past it, or when its Content-Length claims more, "
         "the request fails as the body arrives (\"decoded body exceeds 2 GiB\"). A list is read "
         "one record at a time, so it takes about its own size in memory however many records "
         "it holds.";
}

// Both kinds of failure give 1, so the stream tells them apart: failed work is reported on
// standard output, a wrong command line on standard error. The transfer and completion pages have
// texts of their own, as partial success and silent failure do not fit this one.
std::string exitGeneral() {
  return "0 when the command did its work. 1 when it failed (a missing or conflicting setting, a "
         "request that failed or was refused, a file that could not be read), reported on standard "
         "output in a line that starts with a red cross mark, and when the command line is wrong "
         "(an "
         "unknown "
         "command or flag, a missing required flag, a wrong number of arguments), reported on "
         "standard error.";
}

// A starting point that the caller extends, so it holds only what applies to every command with
// one instance. Deno's variables and note are left out for that reason.
cli::Manual instanceManual(bool bodies) {
  cli::Manual m;
  m.exitStatus = exitGeneral();
  m.environment = settingsVariables(Page::Command);
  // Appended after the settings, so the page opens with the two variables that a reader needs
  // first.
  for (cli::ManualEntry& e : requestVariables(bodies)) m.environment.push_back(std::move(e));
  m.files.push_back(dotEnvFile(Page::Command));
  m.notes = waitingNote();
  return m;
}

// Leaves out settingsVariables() and dotEnvFile(), and so has no FILES entries: a transfer has two
// instances, and one key and URL from the environment could not say which side they meant.
cli::Manual transferManual() {
  cli::Manual m;
  // One failure is enough for 1: if nine of ten functions are copied and one fails, the status is
  // 1 although nine have arrived. An empty list counts as failure too.
  m.exitStatus =
      "0 when every function was copied. 1 when any function failed to download or to deploy "
      "(the others are still copied, and the report lists the failed ones), when the list of "
      "functions could not be had or was empty, and when the command line is wrong.";
  // Transfers both download and upload bodies, so the wording with the progress line applies.
  m.environment = requestVariables(/*bodies=*/true);
  for (cli::ManualEntry& e : denoVariables(/*transfers=*/true)) {
    m.environment.push_back(std::move(e));
  }
  // Placed after the Deno entries, whose TMPDIR text names this variable, so that the two
  // explanations stand together.
  m.environment.push_back(aheadVariable());
  // The notes become one string with blank lines between paragraphs. The last paragraph tells why
  // the usual settings are missing from this page.
  m.notes = transferNote() + "\n\n" + denoNote() + "\n\n" + waitingNote() +
            "\n\nsync and migrate read neither KORVANTA_API_KEY and KORVANTA_API_URL nor a .env "
            "file: both sides come from their flags.";
  return m;
}

// Takes only the proxy entries and not all of requestVariables(), because the idle limit and
// progress line described there are not what completionNote() tells of completion.
cli::Manual completionManual() {
  cli::Manual m;
  // An instance that does not answer still gives 0, so the status cannot be used to find out
  // whether the names could be fetched.
  m.exitStatus =
      "0, also when the instance cannot be asked: completion then offers nothing. 1 when the "
      "command line is wrong.";
  m.environment = settingsVariables(Page::Completion);
  for (cli::ManualEntry& e : proxyVariables()) m.environment.push_back(std::move(e));
  // This assignment replaces the whole list, so it has to come before the .env entry is appended;
  // the other way round, that entry would be lost.
  m.files = completionFiles();
  m.files.push_back(dotEnvFile(Page::Completion));
  m.notes = completionNote() + "\n\n" + installedCompletionNote();
  m.examples =
      "  # Completion in the running bash\n"
      "  source <(tarrow completion bash)";
  return m;
}

}  // namespace tarrow::cmd
