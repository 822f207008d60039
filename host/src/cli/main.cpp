// sorv-host: loads the remote-management server library as the printer
// controller's host does (create, register, tear down, unload) and acts as a
// remote-management client of it, running commands for people.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/prompt.h"
#include "client/command_parser.h"
#include "client/commands.h"
#include "client/completion.h"
#include "client/library.h"
#include "client/remote_client.h"
#include "client/script_runner.h"
#include "client/server_events.h"
#include "client/snmp_variables.h"
#include "console/diagnostics.h"
#include "console/log.h"
#include "console/terminal.h"
#include "data/data_files.h"
#include "data/data_folder.h"
#include "data/secret.h"
#include "data/seed.h"
#if defined(SORV_HOST_SERVES_ITSELF)
#include "services/serve.h"
#else
#include "cli/serve_beside.h"
#endif
#include "sorv/version.h"
#include "sorvi/client.h"
#include "trace/trace.h"
#include "util/Backends.h"
#include "velk/velk.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace varn::sorvhost {
namespace {

void note(const std::string& text) { writeNote(text); }

void fail(const char* code, const std::string& text) {
  ErrorReport report;
  report.code = code;
  report.message = text;
  writeError(report);
}

// --trace sets the trace level; without it the level that the trace
// library took from ZEB_TRACE_LEVEL holds; with neither, no trace record is
// written, but the server's diagnostic events (a breach of a usage rule,
// such as a key that remote management does not serve) still reach people,
// as one short line each. Every event is also kept, so that a command can
// tell which keys the server refused (server_events.h).
void setUpTrace(const Options& options) {
  if (options.traceLevel) zeb::setTraceLevel(*options.traceLevel);
  const bool traced = zeb::traceLevel() > 0;
  zeb::setSink([traced](const zeb::Record& record) {
    std::string message = record.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (record.kind == zeb::RecordKind::Event) recordServerEvent(message);
    if (traced) {
      zeb::writeToStandardError(record);
    } else if (record.kind == zeb::RecordKind::Event) {
      writeServerEvent(record.code, message);
    }
  });
}

// The commands of the command line: its words, split at each ";" word.
// The words move into the commands, so that a password's text stays in one
// place, which its set wipes.
std::vector<Command> commandsFromWords(std::vector<std::string>& words) {
  std::vector<Command> commands(1);
  for (std::string& word : words) {
    if (word == ";") {
      commands.emplace_back();
    } else {
      commands.back().words.push_back(std::move(word));
    }
    wipe(word);
  }
  std::vector<Command> nonEmpty;
  for (Command& command : commands) {
    if (!command.words.empty()) nonEmpty.push_back(std::move(command));
  }
  return nonEmpty;
}

// The whole script file `path`; false with `error` set when it cannot be
// read.
bool readScriptFile(const std::string& path, Secret& text, std::string& error) {
  // Read past any buffer of the run-time, which would keep a password of
  // the script after it is wiped.
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
#endif
  std::string reason;
  const bool ok =
      fd >= 0 && readAllSecret(fd, text, reason, kMaxScriptBytes + 1);
  if (fd < 0) reason = std::strerror(errno);
  if (fd >= 0) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
  }
  if (!ok) {
    error = "cannot read the script \"" + path + "\": " + reason;
    return false;
  }
  return true;
}

// Seeds the back ends from the data folder's file, or from the defaults
// when there is none yet.
bool seedBackends(DataFolder& data) {
  SeedResult seed = parseSeed(seedTextOf(data));
  if (seed.error) {
    fail(errors::kSetup, data.seedFile.string() + ": " + *seed.error);
    return false;
  }
  applySeed(seed.seed, com_varn::si::hadrix::util::processBackends());
  data.ippPort = seed.seed.ippPort;
  return true;
}

// Reads what the data folder holds: the back ends' seed and the secure
// store. Nothing is created: the first command that writes does that
// (makeWritable).
bool prepare(const Options& options, DataFolder& data) {
  try {
    data = dataFolderAt(options.dataDir);
    if (!seedBackends(data)) return false;
    openStore(data);
  } catch (const std::exception& e) {
    fail(errors::kSetup, e.what());
    return false;
  }
  return true;
}

// Makes the data folder, once, before the first command that writes, and
// keeps the store in its file from then on.
std::function<void()> makeWritable(const Options& options,
                                   const DataFolder& data) {
  auto done = std::make_shared<bool>(false);
  return [&options, &data, done] {
    if (*done) return;
    // What was created is a message: -q drops it.
    createDataFolder(data, [&](const std::string& text) {
      if (!options.quiet) note(text);
    });
    useStoreFile(data);
    *done = true;
  };
}

// What the host does as a client between registration and tear-down: the
// context to run commands in and the registered server; the exit status.
using ClientBody = std::function<int(
    CommandContext&, const std::shared_ptr<iface::sorvi::ISorv>&)>;

// The library that `options` names, or the default one; null, with the
// reason noted, when it cannot be loaded.
std::unique_ptr<SorvLibrary> loadLibrary(const Options& options) {
  const std::string path =
      options.library ? *options.library : defaultLibraryPath();
  std::string error;
  std::unique_ptr<SorvLibrary> library = SorvLibrary::load(path, error);
  if (!library) fail(errors::kLibrary, error);
  return library;
}

// Loads the library, registers the server, runs `body` as a client and
// tears everything down again; returns the exit status.
int host(const Options& options, const ClientBody& body) {
  try {
    pointDriveRoot(options.dataDir, options.webRoot);
  } catch (const std::exception& e) {
    fail(errors::kSetup, e.what());
    return kExitFailed;
  }
  std::unique_ptr<SorvLibrary> library = loadLibrary(options);
  if (!library) return kExitLibrary;
  DataFolder data;
  if (!prepare(options, data)) return kExitFailed;

  int status = kExitOk;
  std::shared_ptr<iface::sorvi::ISorv> instance;
  try {
    instance = library->getInstance();
    if (!instance) throw std::runtime_error("getInstance() gave no server");
    library->registerServer(*instance);
    std::shared_ptr<iface::sorvi::ISorv> server = iface::sorvi::connectServer();
    if (!server) {
      throw std::runtime_error(
          "the server is not registered with the interface layer");
    }
    Output output(std::cout, std::cerr, options.format, options.quiet);
    RemoteClient client(server, [&output](int status, const std::string& line) {
      output.record({{"status", status}}, line);
    });
    // sysContact, sysName and sysLocation are settings of the store.
    SnmpVariableLink variables(
        *com_varn::si::hadrix::util::processBackends().snmp, client);
    CommandContext context{
        client, std::cout, output, data,
        [&] { library->configureWebService(*instance); },
        makeWritable(options, data),
        // Standard input is free when the commands came from the command
        // line (its words, moved into the commands, still stand counted
        // there) or from a script file.
        !options.serve && (!options.commandWords.empty() ||
                           (options.scriptFile && *options.scriptFile != "-"))};
    status = body(context, server);
    server.reset();
    std::cout.flush();
    // The client lets go of everything before the server goes down.
    variables.unlink();
    client.release();
  } catch (const std::exception& e) {
    fail(errors::kServer, std::string("the server failed: ") + e.what());
    status = kExitFailed;
  }
  try {
    if (instance) library->unregisterServer(*instance);
  } catch (const std::exception& e) {
    fail(errors::kServer,
         std::string("unregistering the server failed: ") + e.what());
    status = kExitFailed;
  }
  // The last handle: the server is destroyed before its code is unloaded.
  instance.reset();
  library.reset();
  if (options.serve && status == kExitOk) {
    note("serve: the server is unregistered and its library unloaded");
  }
  return status;
}

// The words of the command line that give a password ("KEY=VALUE" for a
// password key, see isSecretKey). Each is taken into wiped storage of the
// host's own before anything copies it; the option parser sees a stand-in
// word in its place, and putBack() hands the real word to the commands.
// Its text in the process's argument area is overwritten at once, so that
// ps and /proc/PID/cmdline no longer show it (on Windows the process's
// own copy of its command line is out of the host's reach).
class HeldWords {
 public:
  // The words of `argv` after the program's name, password words replaced
  // by their stand-ins.
  std::vector<std::string> take(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
      char* word = argv[i];
      const char* equals = std::strchr(word, '=');
      if (word[0] == '-' || equals == nullptr ||
          !isSecretKey(std::string_view(word, equals - word))) {
        args.emplace_back(word);
        continue;
      }
      words_.emplace_back(word);
      args.push_back(standIn(words_.size() - 1));
      for (char* value = word + (equals - word) + 1; *value != '\0'; ++value) {
        *value = 'x';
      }
    }
    return args;
  }

  // Puts the real words back where `options` holds their stand-ins: the
  // command words (moved there) and any option's value.
  void putBack(Options& options) {
    for (std::string& word : options.commandWords) {
      if (Secret* held = find(word)) {
        wipe(word);
        word = std::move(held->text());
      }
    }
    for (std::string* value : {&options.dataDir}) putBackCopy(*value);
    for (std::optional<std::string>* value :
         {&options.webRoot, &options.library, &options.scriptFile}) {
      if (*value) putBackCopy(**value);
    }
  }

 private:
  static std::string standIn(std::size_t index) {
    return "\x01sorv-host password word " + std::to_string(index) + "\x01";
  }
  Secret* find(const std::string& word) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (word == standIn(i)) return &words_[i];
    }
    return nullptr;
  }
  void putBackCopy(std::string& value) {
    if (Secret* held = find(value)) value = held->text();
  }

  std::vector<Secret> words_;
};

// The host's version, and the file and version of the library that it
// loads (it is loaded, but no server is made).
int showVersion(const Options& options) {
  std::cout << "sorv-host " << SORV_VERSION << std::endl;
  std::unique_ptr<SorvLibrary> library = loadLibrary(options);
  if (!library) return kExitLibrary;
  std::cout << "server library: " << library->file() << " (version "
            << library->version() << ")\n";
  return kExitOk;
}

#if defined(SORV_HOST_SERVES_ITSELF)
// serve's log: JSON objects with --log-format json (or --format json),
// else a level on each line, with the journal's priority prefix when
// standard error is the journal and a time otherwise.
Log serveLog(const Options& options) {
  LogStyle style = LogStyle::kText;
  if (options.serveOptions.logJson || options.format == Format::kJson) {
    style = LogStyle::kJson;
  } else if (stderrIsJournal()) {
    style = LogStyle::kJournal;
  }
  return Log(
      [style](const LogRecord& record) {
        writeDiagnosticsLine(
            formatLogLine(record, style, std::chrono::system_clock::now()));
      },
      "serve");
}
#endif

int run(const std::vector<std::string>& args, HeldWords& held, char** argv) {
  OptionsResult parsed = parseOptions(args);
  // Also for a refusal of the options, when --format was among them.
  setDiagnosticsFormat(parsed.options.format);
  if (!parsed.error.empty()) {
    fail(errors::kUsage, parsed.error + " (see sorv-host --help)");
    return kExitUsage;
  }
  held.putBack(parsed.options);
  const Options& options = parsed.options;
  if (options.help) {
    std::cout << helpText() << '\n' << commandHelp();
    return kExitOk;
  }
  if (options.version) return showVersion(options);
  if (options.complete) {
    // For the shell: a line that says what the word is, then the words.
    const Completion completion = complete(options.commandWords, true);
    std::cout << (completion.files ? "files" : "words") << '\n';
    for (const std::string& word : completion.words) std::cout << word << '\n';
    return kExitOk;
  }
  if (options.serve) {
#if !defined(SORV_HOST_SERVES_ITSELF)
    // Everything about serve, its help included, is the serving program's.
    return serveBeside(argv);
#else
    (void)argv;
    if (options.serveOptions.help) {
      std::cout << serveHelpText();
      return kExitOk;
    }
    if (options.serveOptions.version) return showVersion(options);
    setUpTrace(options);
    // From here on serve's notes, events and errors are log lines.
    const Log log = serveLog(options);
    setDiagnosticsLog(log);
    return host(options,
                [&](CommandContext& context,
                    const std::shared_ptr<iface::sorvi::ISorv>& server) {
                  // The agent keeps its state in the data folder.
                  try {
                    context.prepareWrites();
                  } catch (const std::exception& e) {
                    fail(errors::kSetup, e.what());
                    return static_cast<int>(kExitFailed);
                  }
                  return runServe(options.serveOptions, context, server, log);
                });
#endif
  }

  // Every command is checked before anything is loaded or changed.
  std::vector<Command> commands;
  Secret script;
  std::string file;  // the script's file; empty for standard input
  bool interactive = false;
  if (!options.commandWords.empty()) {
    commands = commandsFromWords(parsed.options.commandWords);
  } else if (!options.scriptFile && stdinIsTerminal()) {
    interactive = true;
  } else {
    if (options.scriptFile && *options.scriptFile != "-") {
      file = *options.scriptFile;
      std::string error;
      if (!readScriptFile(file, script, error)) {
        fail(errors::kUsage, error);
        return kExitUsage;
      }
    } else {
      std::string error;
      if (!readAllSecret(0, script, error, kMaxScriptBytes + 1)) {
        fail(errors::kUsage,
             "cannot read the script from standard input: " + error);
        return kExitUsage;
      }
    }
    ParseResult result = parseScript(script.text());
    // The commands hold their words now; each password is wiped from them
    // once its set has run.
    wipe(script.text());
    if (result.error) {
      reportError(file, result.error->line, result.error->message);
      return kExitUsage;
    }
    commands = std::move(result.commands);
  }
  if (!checkCommands(commands, file)) return kExitUsage;

  setUpTrace(options);
#if defined(_WIN32)
  if (options.webRoot) {
    note(
        "--web-root is not used on Windows, where the server's C:\\ paths "
        "are real");
  }
#endif
  const int status =
      host(options, [&](CommandContext& context,
                        const std::shared_ptr<iface::sorvi::ISorv>&) {
        return interactive ? runInteractive(context, std::cin)
                           : runCommands(context, commands, file);
      });
  for (Command& command : commands) {
    for (std::string& word : command.words) wipe(word);
  }
  return status;
}

}  // namespace
}  // namespace varn::sorvhost

namespace varn::sorvhost {
namespace {

// The host holds passwords: no core dump may carry them, and no other
// process of the user may read its memory (ptrace, /proc/PID/mem). Linux
// only; elsewhere a zero core limit where there is one.
void keepSecretsOutOfDumps() {
#if defined(__linux__)
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#if !defined(_WIN32)
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
#endif
}

// A run whose output was lost (a full disk, a closed pipe) did not succeed,
// whatever its commands did: standard output and standard error are
// flushed and checked last.
int checkedOutputs(int status) {
  errno = 0;
  std::cout.flush();
  const bool outFailed =
      !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (outFailed) {
    const int error = errno;
    varn::sorvhost::fail(
        errors::kOutput,
        "cannot write standard output" +
            (error != 0 ? std::string(": ") + std::strerror(error)
                        : std::string()));
  }
  std::cerr.flush();
  const bool errFailed =
      !std::cerr || std::fflush(stderr) != 0 || std::ferror(stderr);
  if ((outFailed || errFailed) && status == kExitOk) return kExitFailed;
  return status;
}

}  // namespace
}  // namespace varn::sorvhost

int main(int argc, char** argv) {
  varn::sorvhost::keepSecretsOutOfDumps();
  int status = varn::sorvhost::kExitFailed;
  try {
    varn::sorvhost::HeldWords held;
    const std::vector<std::string> args = held.take(argc, argv);
    status = varn::sorvhost::run(args, held, argv);
  } catch (const std::exception& e) {
    varn::sorvhost::fail(varn::sorvhost::errors::kFailed, e.what());
  }
  return varn::sorvhost::checkedOutputs(status);
}
