// Completing a command word, for the prompt's TAB and for the bash
// completion script (which asks "sorv-host --complete"): the words come
// from the command table, so that both offer the same and neither keeps a
// list of its own. Pure apart from the store's catalogue of keys; any
// thread.
#pragma once

#include <string>
#include <vector>

namespace varn::sorvhost {

struct Completion {
  // The word is a file name: complete it as one (fileCompletions()).
  bool files = false;
  // The words that may stand there and start with what was typed, sorted
  // (byte order). A word that wants its value right after
  // it ("KEY=") ends with "=".
  std::vector<std::string> words;
};

// What may complete the last of `words`, the words of one command typed so
// far; the last is the one being typed, maybe empty. `commandLine` says
// whether the command stands on the command line, where "serve" may too.
Completion complete(const std::vector<std::string>& words, bool commandLine);

// The names of the files and folders that start with `prefix` (a path,
// maybe with folders before its last part), each as the whole path; a
// folder ends with "/". At most `limit`, sorted.
std::vector<std::string> fileCompletions(const std::string& prefix,
                                         std::size_t limit = 200);

}  // namespace varn::sorvhost
