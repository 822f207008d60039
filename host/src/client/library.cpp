// Loading the server library and reaching SorvServer's exported members.
//
// The host does not link the library, so it finds the members by their
// mangled names (the Itanium C++ ABI, which g++ and mingw-w64 both follow).
// The function types come from the class declaration in sorv/sorv_server.h,
// so a changed signature fails to compile here rather than misbehave at run
// time.
// A non-static member is called as a plain function that takes the object
// first: under this ABI `this` is passed as an ordinary leading argument, on
// x86-64 System V and on Windows x64 alike (neither has a separate "thiscall"
// convention). The object is reached from the ISorv handle with a static_cast
// to SorvServer, which only needs the class layout, not its run-time type
// information (that would be a link-time dependency on the library).
#include "client/library.h"

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "sorv/sorv_server.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace varn::sorvhost {

using hadrix::sorv::SorvServer;
using iface::sorvi::ISorv;

namespace {

// A pointer to a non-static member, as the plain function the ABI calls.
template <class M>
struct AsFunction;
template <class R, class C, class... A>
struct AsFunction<R (C::*)(A...)> {
  using type = R (*)(C*, A...);
};
template <class R, class C, class... A>
struct AsFunction<R (C::*)(A...) const> {
  using type = R (*)(const C*, A...);
};

using GetInstanceFn = decltype(&SorvServer::getInstance);
using RegisterFn = AsFunction<decltype(&SorvServer::registerServer)>::type;
using UnregisterFn = AsFunction<decltype(&SorvServer::unregisterServer)>::type;
using ConfigureFn =
    AsFunction<decltype(&SorvServer::configureWebService)>::type;

#if defined(_WIN32)
std::string lastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr
                            ? std::string(text, n)
                            : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message + " (error " + std::to_string(code) + ")";
}

void* openLibrary(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) error = lastErrorText();
  return reinterpret_cast<void*>(module);
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

template <class F>
F findSymbol(void* handle, const char* name) {
  const FARPROC proc = GetProcAddress(static_cast<HMODULE>(handle), name);
  return proc == nullptr
             ? nullptr
             : reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}
#else
void* openLibrary(const std::string& path, std::string& error) {
  // A name without a slash would be searched for on the library path.
  const std::string file =
      path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void closeLibrary(void* handle) { dlclose(handle); }

template <class F>
F findSymbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  F function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  if (symbol != nullptr) std::memcpy(&function, &symbol, sizeof function);
  return function;
}
#endif

SorvServer& server(ISorv& handle) { return static_cast<SorvServer&>(handle); }

const SorvServer& server(const ISorv& handle) {
  return static_cast<const SorvServer&>(handle);
}

}  // namespace

struct SorvLibrary::Members {
  GetInstanceFn getInstance = nullptr;
  RegisterFn registerServer = nullptr;
  UnregisterFn unregisterServer = nullptr;
  ConfigureFn configureWebService = nullptr;
};

std::string defaultLibraryName() {
#if defined(_WIN32)
  return "sorv.dll";
#else
  return "libsorv.so";
#endif
}

std::string programFolder() {
  std::string self;
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) self.assign(buffer, n);
  const std::size_t slash = self.find_last_of("\\/");
#else
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    self.assign(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t slash = self.find_last_of('/');
#endif
  if (slash == std::string::npos) return std::string();
  return self.substr(0, slash + 1);
}

std::string defaultLibraryPath() {
  const std::string folder = programFolder();
  if (folder.empty()) return defaultLibraryName();
  const std::string beside = folder + defaultLibraryName();
#if defined(SORV_HOST_LIBDIR)
  // Installed, the library is in the library folder instead.
  std::error_code error;
  if (!std::filesystem::exists(beside, error)) {
    const std::string installed =
        folder + SORV_HOST_LIBDIR + "/" + defaultLibraryName();
    if (std::filesystem::exists(installed, error)) return installed;
  }
#endif
  return beside;
}

std::unique_ptr<SorvLibrary> SorvLibrary::load(const std::string& path,
                                               std::string& error) {
  std::string why;
  void* handle = openLibrary(path, why);
  if (handle == nullptr) {
    error = "cannot load the server library \"" + path + "\": " + why;
    return nullptr;
  }

  Members m;
  std::vector<std::string> missing;
  const auto find = [&](auto& function, const char* symbol,
                        const char* member) {
    using F = std::remove_reference_t<decltype(function)>;
    function = findSymbol<F>(handle, symbol);
    if (function == nullptr) {
      missing.push_back(std::string(member) + " (symbol " + symbol + ")");
    }
  };
  find(m.getInstance, "_ZN4varn6hadrix4sorv10SorvServer11getInstanceEv",
       "varn::hadrix::sorv::SorvServer::getInstance()");
  find(m.registerServer, "_ZN4varn6hadrix4sorv10SorvServer14registerServerEv",
       "varn::hadrix::sorv::SorvServer::registerServer()");
  find(m.unregisterServer,
       "_ZN4varn6hadrix4sorv10SorvServer16unregisterServerEv",
       "varn::hadrix::sorv::SorvServer::unregisterServer()");
  find(m.configureWebService,
       "_ZNK4varn6hadrix4sorv10SorvServer19configureWebServiceEv",
       "varn::hadrix::sorv::SorvServer::configureWebService() const");
  if (!missing.empty()) {
    closeLibrary(handle);
    error = "the server library \"" + path + "\" lacks the exported member";
    if (missing.size() > 1) error += 's';
    for (std::size_t i = 0; i < missing.size(); ++i) {
      error += i == 0 ? " " : ", ";
      error += missing[i];
    }
    return nullptr;
  }
  return std::unique_ptr<SorvLibrary>(new SorvLibrary(handle, m));
}

SorvLibrary::SorvLibrary(void* handle, const Members& members)
    : handle_(handle), members_(std::make_unique<Members>(members)) {}

SorvLibrary::~SorvLibrary() { closeLibrary(handle_); }

std::string SorvLibrary::file() const {
  if (!file_) file_ = resolvedFile();
  return *file_;
}

#if defined(_WIN32)
std::string SorvLibrary::resolvedFile() const {
  char buffer[MAX_PATH];
  const DWORD n =
      GetModuleFileNameA(static_cast<HMODULE>(handle_), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string();
}

std::string SorvLibrary::version() const {
  // A module's handle is its base address: the image's own headers.
  const auto* base = static_cast<const unsigned char*>(handle_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const WORD major = nt->OptionalHeader.MajorImageVersion;
  const WORD minor = nt->OptionalHeader.MinorImageVersion;
  if (major == 0 && minor == 0) return "unknown";
  return std::to_string(major) + "." + std::to_string(minor);
}
#else
std::string SorvLibrary::resolvedFile() const {
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr) {
    return std::string();
  }
  char* real = realpath(map->l_name, nullptr);
  if (real == nullptr) return map->l_name;
  std::string path(real);
  std::free(real);
  return path;
}

std::string SorvLibrary::version() const {
  const std::string path = file();
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t so = name.rfind(".so.");
  if (so == std::string::npos || so + 4 == name.size()) return "unknown";
  return name.substr(so + 4);
}
#endif

std::shared_ptr<ISorv> SorvLibrary::getInstance() const {
  return members_->getInstance();
}

void SorvLibrary::registerServer(ISorv& handle) const {
  members_->registerServer(&server(handle));
}

void SorvLibrary::unregisterServer(ISorv& handle) const {
  members_->unregisterServer(&server(handle));
}

void SorvLibrary::configureWebService(const ISorv& handle) const {
  members_->configureWebService(&server(handle));
}

}  // namespace varn::sorvhost
