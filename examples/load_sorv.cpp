// load_sorv: the smallest complete host. It loads the server library at run
// time, finds SorvServer's members by their mangled names, registers the
// server, makes one client call through the interface layer, and tears it
// all down in the order the library needs. It links only the interface
// layer (sorvi) and the trace library (zebtrace), never the server library.
//
// Build it against an installation, with PKG_CONFIG_PATH naming its
// lib/pkgconfig (one command; with CMake, see docs/integrating.md):
//   g++ -std=c++17 load_sorv.cpp $(pkg-config --cflags --libs sorv) -ldl
//       -Wl,-rpath,"$(pkg-config --variable=libdir sorv)" -o load_sorv
// and run it:
//   ./load_sorv "$(pkg-config --variable=library sorv)"
// It prints the server's traces on standard error and "load_sorv: done" at
// the end; on an error it says why and exits with 1. The consumer tests
// build and run it, natively and under wine (tests/consumer).
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "sorv/sorv_server.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "sorvi/client.h"
#include "trace/trace.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using varn::hadrix::sorv::SorvServer;
using varn::iface::sorvi::ISorv;

// The members' exported names, in the Itanium C++ mangling of g++ and
// mingw-w64 (`nm -D libsorv.so | grep SorvServer` lists them all).
constexpr char kGetInstance[] =
    "_ZN4varn6hadrix4sorv10SorvServer11getInstanceEv";
constexpr char kRegisterServer[] =
    "_ZN4varn6hadrix4sorv10SorvServer14registerServerEv";
constexpr char kUnregisterServer[] =
    "_ZN4varn6hadrix4sorv10SorvServer16unregisterServerEv";

// getInstance() is static: a plain function. A non-static member is called
// as a plain function that takes the object, `this`, first.
using GetInstanceFn = std::shared_ptr<ISorv> (*)();
using MemberFn = void (*)(SorvServer*);

#if defined(_WIN32)
using Library = HMODULE;
// The library's own dependencies are found beside it, not beside the host.
Library load(const char* path) {
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
template <class F>
F find(Library library, const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}
void unload(Library library) { FreeLibrary(library); }
#else
using Library = void*;
Library load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
template <class F>
F find(Library library, const char* name) {
  void* address = dlsym(library, name);
  F function;
  std::memcpy(&function, &address, sizeof function);
  return function;
}
void unload(Library library) { dlclose(library); }
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: load_sorv LIBRARY\n";
    return 2;
  }
  // The trace library is linked: its level and sink are the process's. At
  // level 2 the server traces its objects' Created and Destroy.
  zeb::setTraceLevel(2);

  Library library = load(argv[1]);
  if (library == nullptr) {
    std::cerr << "load_sorv: cannot load " << argv[1] << '\n';
    return 1;
  }
  const auto getInstance = find<GetInstanceFn>(library, kGetInstance);
  const auto registerServer = find<MemberFn>(library, kRegisterServer);
  const auto unregisterServer = find<MemberFn>(library, kUnregisterServer);
  if (getInstance == nullptr || registerServer == nullptr ||
      unregisterServer == nullptr) {
    std::cerr << "load_sorv: " << argv[1] << " lacks SorvServer's members\n";
    unload(library);
    return 1;
  }

  int status = 0;
  {
    std::shared_ptr<ISorv> server = getInstance();
    // The instance is a SorvServer. A static_cast needs only the class
    // layout; a dynamic_cast would need SorvServer's type information, which
    // only the server library holds: the program would fail to link.
    auto* object = static_cast<SorvServer*>(server.get());
    registerServer(object);  // object->registerServer()
    try {
      // A client, as any client in the process reaches the server.
      std::shared_ptr<varn::iface::sorvi::IServerSession> session =
          varn::iface::sorvi::connectServer()->registerClient("load_sorv");
      const auto alerts =
          session->getSnmpSettingsServer()->getSnmpAlertErrorInfoList();
      std::cout << "load_sorv: the SNMP back end lists " << alerts.size()
                << " alerts\n";
      session->unregisterClient();
    } catch (const std::exception& error) {
      std::cerr << "load_sorv: " << error.what() << '\n';
      status = 1;
    }
    // Before the unload, always: the interface layer lets the server go.
    unregisterServer(object);
  }
  // Every handle from the library is released (the scope above has ended):
  // only now may the library go.
  unload(library);
  if (status == 0) std::cout << "load_sorv: done" << std::endl;
  return status;
}
