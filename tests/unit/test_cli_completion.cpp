// What the completion request offers for a partly typed command line, on the real tree.
#include <gtest/gtest.h>

#include <iostream>

#include "case_name.h"
#include "cli/completion.h"
#include "cmd/commands.h"

namespace tarrow::cli {
namespace {

struct CompleteCase {
  std::vector<std::string> words;
  std::string partial;
  std::vector<std::string> names;
  unsigned directive;
};

class Completion : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(Completion, OffersWhatMayFollow) {
  const CompleteCase& c = GetParam();
  auto root = cmd::NewRootCommand();
  std::vector<std::string> request = {"__complete"};
  PrepareTree(*root, request);
  // No settings anywhere: completers that would ask an instance offer nothing.
  utils::Context ctx{.io = {std::cout, std::cerr}, .env = {}, .workDir = "/nonexistent"};
  const Completions got = Complete(*root, c.words, c.partial, ctx);
  std::vector<std::string> names;
  for (const auto& cand : got.candidates) names.push_back(cand.name);
  EXPECT_EQ(names, c.names);
  EXPECT_EQ(got.directive, c.directive);
}

constexpr unsigned kNoFiles = kDirectiveNoFileComp;

INSTANTIATE_TEST_SUITE_P(
    Cases, Completion,
    ::testing::Values(
        // Command names, never the hidden request command.
        CompleteCase{{}, "de", {"delete", "deploy"}, kNoFiles},
        CompleteCase{{},
                     "",
                     {"completion", "delete", "deploy", "download", "help", "list", "migrate",
                      "secrets", "sync", "version"},
                     kNoFiles},
        CompleteCase{{"-k", "K"}, "s", {"secrets", "sync"}, kNoFiles},
        CompleteCase{{"secrets"}, "", {"list", "set", "unset"}, kNoFiles},
        CompleteCase{{"help", "secrets"}, "u", {"unset"}, kNoFiles},
        CompleteCase{{"completion"}, "", {"bash", "fish", "powershell", "zsh"}, kNoFiles},
        // Flags, without those already given; short forms unless "--" was typed.
        CompleteCase{{"download", "-s", "x"},
                     "-",
                     {"--help", "-h", "--key", "-k", "--output", "-o", "--url", "-u"},
                     kNoFiles},
        CompleteCase{{"migrate"}, "--s", {"--slug", "--source-ref", "--source-token"}, kNoFiles},
        CompleteCase{{"completion", "zsh"}, "--n", {"--no-descriptions"}, kNoFiles},
        // A text flag's value: file names may do.
        CompleteCase{{"deploy", "-d"}, "", {}, kDirectiveDirsOnly},
        CompleteCase{{"download", "-s", "x", "--output"}, "", {}, kDirectiveDirsOnly},
        CompleteCase{{"secrets", "set", "--env-file"}, ".e", {}, 0},
        CompleteCase{{"download"}, "--output=", {}, 0},
        // Nothing to offer.
        CompleteCase{{"delete", "-s"}, "", {}, kNoFiles},  // no settings: the instance is not asked
        CompleteCase{{"secrets", "unset", "A"}, "", {}, kNoFiles},
        CompleteCase{{"deploy"}, "", {}, kNoFiles},  // no korvanta/functions here
        CompleteCase{{"nope"}, "", {}, kNoFiles},
        CompleteCase{{"secrets", "set", "A=1"}, "", {}, kNoFiles},
        CompleteCase{{"list", "--"}, "-", {}, kNoFiles}),
    [](const ::testing::TestParamInfo<CompleteCase>& c) {
      std::vector<std::string> words = c.param.words;
      if (!c.param.partial.empty() || words.empty()) words.push_back(c.param.partial);
      return test::CaseName(c.index, words);
    });

}  // namespace
}  // namespace tarrow::cli
