// Completion from the command table; see completion.h.
#include "client/completion.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "client/command_handlers.h"
#include "client/commands.h"

namespace varn::sorvhost {
namespace {

// A `word` shorter than `prefix` compares unequal, and an empty prefix matches every word.
bool startsWith(const std::string& word, const std::string& prefix) {
  return word.compare(0, prefix.size(), prefix) == 0;
}

void offer(Completion& completion, const std::string& word,
           const std::string& prefix) {
  if (!startsWith(word, prefix)) return;
  // The table has one row per sub-command, so a name such as "snmp" can come up repeatedly.
  // Checking here keeps the first and leaves the table's order intact.
  if (std::find(completion.words.begin(), completion.words.end(), word) ==
      completion.words.end()) {
    completion.words.push_back(word);
  }
}

// The words an argument of `kind` may be.
void offerArgument(Completion& completion, char kind,
                   const std::string& prefix) {
  switch (kind) {
    case 'b':
      offer(completion, "on", prefix);
      offer(completion, "off", prefix);
      break;
    case 'e':
      for (const std::string& key : servedKeys())
        offer(completion, key, prefix);
      break;
    case 'k':
      // Nothing is offered for the value.
      if (prefix.find('=') != std::string::npos) break;
      for (const std::string& key : servedKeys()) {
        offer(completion, key + "=", prefix);
      }
      break;
    case 'f':
      completion.files = true;
      break;
    default:
      break;
  }
}

// The words of complete(), in the order of the command table.
Completion completeInOrder(const std::vector<std::string>& typed,
                           bool commandLine) {
  std::vector<std::string> words = typed;
  if (words.empty()) words.emplace_back();
  const std::string& prefix = words.back();
  const std::size_t position = words.size() - 1;
  const std::vector<CommandShape> shapes = commandShapes();
  Completion completion;
  if (position == 0) {
    for (const CommandShape& shape : shapes) {
      if (shape.commandLineOnly && !commandLine) continue;
      offer(completion, shape.name, prefix);
    }
    return completion;
  }
  const CommandShape* shape = nullptr;
  bool hasSubs = false;
  for (const CommandShape& each : shapes) {
    if (words[0] != each.name) continue;
    if (each.sub == nullptr) {
      shape = &each;
      break;
    }
    hasSubs = true;
    if (position == 1) {
      offer(completion, each.sub, prefix);
    } else if (words[1] == each.sub) {
      shape = &each;
    }
  }
  if (shape == nullptr || (hasSubs && position == 1)) return completion;

  // The arguments typed before this one, the flag aside.
  const std::size_t first = shape->sub == nullptr ? 1 : 2;
  std::size_t index = 0;
  bool flagged = false;
  for (std::size_t i = first; i < position; ++i) {
    if (shape->flag != nullptr && words[i] == shape->flag && !flagged) {
      flagged = true;
    } else {
      ++index;
    }
  }
  if (shape->flag != nullptr && !flagged && !prefix.empty() &&
      prefix[0] == '-') {
    offer(completion, shape->flag, prefix);
    return completion;
  }
  const std::size_t kinds = std::strlen(shape->kinds);
  if (kinds == 0 || (index >= kinds && !shape->repeatLast)) return completion;
  offerArgument(completion, shape->kinds[std::min(index, kinds - 1)], prefix);
  return completion;
}

}  // namespace

Completion complete(const std::vector<std::string>& typed, bool commandLine) {
  // Sorted, as a list for people is easiest to scan.
  Completion completion = completeInOrder(typed, commandLine);
  std::sort(completion.words.begin(), completion.words.end());
  return completion;
}

std::vector<std::string> fileCompletions(const std::string& prefix,
                                         std::size_t limit) {
  namespace fs = std::filesystem;
  // "a/b/re" splits into folder "a/b/" and start "re"; without a slash the current folder is
  // searched and the results carry no folder.
  const std::size_t slash = prefix.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
  const std::string start =
      slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder),
                            ec);
  // Bounded: a folder that lists without end is cut off.
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() &&
                             seen < 100000 && names.size() < limit;
       it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (!startsWith(name, start)) continue;
    // Hidden files only when asked for by their dot.
    if (start.empty() && !name.empty() && name[0] == '.') continue;
    // Separate from `ec`, so an entry whose type cannot be read is listed without "/" and the loop
    // goes on.
    std::error_code type;
    names.push_back(folder + name + (it->is_directory(type) ? "/" : ""));
  }
  // Sorts what was collected; when `limit` cuts the listing short, the folder's own order decides
  // which names are in it.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varn::sorvhost
