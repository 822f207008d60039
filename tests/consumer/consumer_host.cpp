// A host built outside the tree, against the installed package or the tree
// included by add_subdirectory, as an integrator builds one. It loads the
// server library at run time (dlopen, or LoadLibraryExA with
// LOAD_WITH_ALTERED_SEARCH_PATH so that the DLL's own dependencies are found
// beside it), runs the host's whole sequence -- getInstance, registerServer,
// a client, unregisterServer, unload -- and checks the library's traces
// along the way. It prints "consumer host: PASSED" only when every check
// held; otherwise "consumer host: FAILED: ..." and exits 1.
//
// Usage: consumer_host LIBRARY, the library's file with its folder.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sorv/sorv_server.h"
#include "sorv/version.h"
#include "sorvi/client.h"
#include "trace/trace.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using varn::hadrix::sorv::SorvServer;
using varn::iface::sorvi::ISorv;

// A non-static member as the plain function that the Itanium C++ ABI calls:
// the object is passed first.
template <class M>
struct AsFunction;
template <class R, class C, class... A>
struct AsFunction<R (C::*)(A...)> {
  using type = R (*)(C*, A...);
};

using GetInstanceFn = decltype(&SorvServer::getInstance);
using MemberFn = AsFunction<decltype(&SorvServer::registerServer)>::type;
static_assert(
    std::is_same_v<MemberFn,
                   AsFunction<decltype(&SorvServer::unregisterServer)>::type>);

constexpr char kGetInstance[] =
    "_ZN4varn6hadrix4sorv10SorvServer11getInstanceEv";
constexpr char kRegisterServer[] =
    "_ZN4varn6hadrix4sorv10SorvServer14registerServerEv";
constexpr char kUnregisterServer[] =
    "_ZN4varn6hadrix4sorv10SorvServer16unregisterServerEv";

// The first failed check, if any.
std::string failure;

void check(bool held, const std::string& what) {
  if (!held && failure.empty()) failure = what;
}

// The records that the library writes, kept in order.
class Capture {
 public:
  Capture() {
    previous_ = zeb::setSink([this](const zeb::Record& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
    zeb::setTraceLevel(2);
  }
  ~Capture() {
    zeb::setTraceLevel(0);
    zeb::setSink(previous_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<zeb::Record> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  zeb::Sink previous_;
  std::mutex mutex_;
  std::vector<zeb::Record> records_;
};

// An address as the library's Created and Destroy traces print it.
std::string hex(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08" PRIXPTR,
                reinterpret_cast<std::uintptr_t>(object));
  return text;
}

// What one trace record should be: its function and its message.
struct Expected {
  std::string function;
  std::string message;
};

void checkTraces(const std::vector<zeb::Record>& records,
                 const std::vector<Expected>& expected, const char* step) {
  bool same = records.size() == expected.size();
  for (std::size_t i = 0; same && i < records.size(); ++i) {
    same = records[i].kind == zeb::RecordKind::Trace &&
           records[i].component == "SORV" &&
           records[i].function == expected[i].function &&
           records[i].message == expected[i].message;
  }
  if (!same) {
    std::cerr << "traces at " << step << ":\n";
    for (const zeb::Record& r : records) {
      std::cerr << "  " << r.function << ": " << r.message;
      if (r.message.empty() || r.message.back() != '\n') std::cerr << '\n';
    }
  }
  check(same, std::string("the traces at ") + step +
                  " differ from the expected ones (listed above)");
}

class Library {
 public:
  explicit Library(const std::string& path) {
#if defined(_WIN32)
    handle_ =
        LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle_ == nullptr) {
      error_ = "error " + std::to_string(GetLastError());
    }
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* text = dlerror();
      error_ = text != nullptr ? text : "unknown error";
    }
#endif
  }
  ~Library() { unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  template <class F>
  F find(const char* symbol) const {
#if defined(_WIN32)
    const FARPROC proc = GetProcAddress(handle_, symbol);
    return proc == nullptr
               ? nullptr
               : reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
#else
    void* address = dlsym(handle_, symbol);
    F function = nullptr;
    static_assert(sizeof function == sizeof address);
    if (address != nullptr) std::memcpy(&function, &address, sizeof function);
    return function;
#endif
  }

  void unload() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }

  // Whether the process still has the library `path` loaded.
  static bool stillLoaded(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name =
        slash == std::string::npos ? path : path.substr(slash + 1);
    return GetModuleHandleA(name.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
#endif
  }

 private:
#if defined(_WIN32)
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  std::string error_;
};

void run(const std::string& path) {
  Capture capture;
  Library library(path);
  check(library.loaded(), "cannot load " + path + ": " + library.error());
  if (!failure.empty()) return;
  const auto getInstance = library.find<GetInstanceFn>(kGetInstance);
  const auto registerServer = library.find<MemberFn>(kRegisterServer);
  const auto unregisterServer = library.find<MemberFn>(kUnregisterServer);
  check(getInstance != nullptr && registerServer != nullptr &&
            unregisterServer != nullptr,
        "the library lacks one of SorvServer's exported members");
  if (!failure.empty()) return;

  const char* const kServer = "varn::hadrix::sorv::SorvServer::";
  const char* const kSession = "varn::hadrix::sorv::ServerSession::";
  std::string server;
  std::string session;
  {
    std::shared_ptr<ISorv> instance = getInstance();
    check(instance != nullptr, "getInstance() returned nothing");
    if (!failure.empty()) return;
    server = hex(instance.get());
    // The object is reached from its interface with a static_cast, as the
    // host does; no run-time type information of the library is needed.
    auto* object = static_cast<SorvServer*>(instance.get());
    registerServer(object);

    // A client reaches the server through the interface layer.
    std::shared_ptr<ISorv> reached = varn::iface::sorvi::connectServer();
    check(reached == instance,
          "the interface layer does not hand out the registered server");
    if (!failure.empty()) return;
    session = hex(reached->registerClient("consumer").get());
    reached.reset();

    unregisterServer(object);
    check(varn::iface::sorvi::connectServer() == nullptr,
          "the interface layer still hands out the server after "
          "unregisterServer()");
  }
  // The host's handle was the last one: the server is gone before the
  // library is unloaded.
  checkTraces(
      capture.take(),
      {{std::string(kServer) + "SorvServer", "Created [" + server + "]\n"},
       {std::string(kServer) + "registerClient", ""},
       {std::string(kSession) + "ServerSession",
        "Created [" + session + "]: consumer\n"},
       {std::string(kServer) + "unregisterServer", ""},
       {std::string(kSession) + "unregisterClient",
        "Unregistered client: consumer\n"},
       {std::string(kSession) + "~ServerSession",
        "Destroy [" + session + "]\n"},
       {std::string(kServer) + "~SorvServer", "Destroy [" + server + "]\n"}},
      "unregisterServer");

  library.unload();
  check(!Library::stillLoaded(path), "the library is still loaded");
  checkTraces(capture.take(), {}, "the unload");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer_host LIBRARY\n";
    return 2;
  }
  std::cout << "consumer host: built against sorv " << SORV_VERSION << '\n';
  run(argv[1]);
  if (!failure.empty()) {
    std::cout << "consumer host: FAILED: " << failure << std::endl;
    return 1;
  }
  std::cout << "consumer host: PASSED" << std::endl;
  return 0;
}
