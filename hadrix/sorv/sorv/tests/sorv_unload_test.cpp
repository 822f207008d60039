// Unloading the library releases its static instance: the server that it
// held alone is destroyed then, with its trace, and its sessions released
// without being unregistered. The library is loaded at run time; this
// program does not link it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sorvi/ISorv.h"
#include "trace_capture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sorv_test {
namespace {

// The library, as the build names it.
constexpr char kLibrary[] = SORV_LIBRARY;
constexpr char kGetInstance[] =
    "_ZN4varn6hadrix4sorv10SorvServer11getInstanceEv";

using GetInstance = std::shared_ptr<varn::iface::sorvi::ISorv> (*)();

class Library {
 public:
  explicit Library(const char* name) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(name);
#else
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~Library() { close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool isOpen() const { return handle_ != nullptr; }

  GetInstance getInstance() const {
#if defined(_WIN32)
    // Through the catch-all function type, which any function type matches.
    return reinterpret_cast<GetInstance>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle_, kGetInstance)));
#else
    return reinterpret_cast<GetInstance>(dlsym(handle_, kGetInstance));
#endif
  }

  void close() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }

  // Whether the process still has the library loaded.
  static bool loaded(const char* name) {
#if defined(_WIN32)
    return GetModuleHandleA(name) != nullptr;
#else
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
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
};

TEST(UnloadTest, UnloadingReleasesTheInstance) {
  TraceCapture capture(2);
  Library library(kLibrary);
  ASSERT_TRUE(library.isOpen());
  const GetInstance getInstance = library.getInstance();
  ASSERT_NE(getInstance, nullptr);

  std::string server;
  std::string session;
  {
    auto instance = getInstance();
    server = hex(instance.get());
    session = hex(instance->registerClient("at unload").get());
  }
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{
                trace(2, "sorv_server.cpp",
                      "varn::hadrix::sorv::SorvServer::SorvServer",
                      "Created [" + server + "]\n"),
                trace(2, "sorv_server.cpp",
                      "varn::hadrix::sorv::SorvServer::registerClient", ""),
                trace(2, "sorv_server_session.cpp",
                      "varn::hadrix::sorv::ServerSession::ServerSession",
                      "Created [" + session + "]: at unload\n")}));

  // Only the library's own instance holds the server now.
  library.close();
  EXPECT_FALSE(Library::loaded(kLibrary));
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{
                trace(2, "sorv_server.cpp",
                      "varn::hadrix::sorv::SorvServer::~SorvServer",
                      "Destroy [" + server + "]\n"),
                trace(2, "sorv_server_session.cpp",
                      "varn::hadrix::sorv::ServerSession::~ServerSession",
                      "Destroy [" + session + "]\n")}));
}

}  // namespace
}  // namespace sorv_test
