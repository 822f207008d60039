// A printer for the IPP server's tests: the server on a free loopback
// port with sources of the test's own (store settings, alerts, the back
// end's integers) that the test reads and changes, and a libcups client.
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "password/password.h"
#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_server.h"

namespace varn::sorvhost::ipp::test {

inline constexpr const char* kAdminPassword = "maplesyrup";

// The printer's URI in the answer tests.
inline constexpr const char* kUri = "ipp://127.0.0.1:8631/ipp/print";

// The answer tests' printer: every text set, plain ipp, one back-end
// integer.
inline IppPrinterView aView() {
  IppPrinterView view;
  view.name = "front-printer";
  view.location = "Room 12";
  view.info = "Colour laser";
  view.makeAndModel = "sorv";
  view.uris = {{kUri, "none"}};
  view.moreInfo = "http://127.0.0.1:8631/";
  view.integers = {{"copies-default", 1}};
  return view;
}

// The stored key of `password`, as the settings server stores it.
inline std::string keyOf(const std::string& password) {
  std::array<char, 33> key{};
  if (Password_to_HmacMd5Str(password.c_str(), key.data(), key.size()) != 0) {
    throw std::runtime_error("no key for the password");
  }
  return key.data();
}

// What the sources read and write, guarded for the server's threads.
struct FakeStore {
  std::mutex mutex;
  std::string name = "front-printer";
  std::string location = "Room 12";
  std::string info = "Colour laser, second floor";
  std::string adminKey = keyOf(kAdminPassword);
  bool enabled = true;
  std::vector<IppAlert> alerts;
  std::map<std::string, std::int32_t> integers = {{"copies-default", 1}};
  std::atomic<int> applied{0};
  // The server's settings reads so far (its polls), counted under `mutex`.
  int reads = 0;
  bool failApply = false;
};

inline IppServerSources sourcesOf(FakeStore& store) {
  IppServerSources sources;
  sources.settings = [&store](IppStoreSettings& out) {
    std::lock_guard<std::mutex> lock(store.mutex);
    out.name = store.name;
    out.location = store.location;
    out.info = store.info;
    out.adminKey.text() = store.adminKey;
    out.enabled = store.enabled;
    ++store.reads;
  };
  sources.alerts = [&store] {
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.alerts;
  };
  sources.integers = [&store] {
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.integers;
  };
  sources.apply = [&store](const IppChange& change) {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.failApply) throw std::runtime_error("the store is full");
    if (change.location) store.location = *change.location;
    if (change.info) store.info = *change.info;
    for (const auto& [name, value] : change.integers) {
      store.integers[name] = value;
    }
    ++store.applied;
  };
  return sources;
}

// The server on 127.0.0.1 and a free port, with a FakeStore; its notes
// collected.
class FakePrinter {
 public:
  explicit FakePrinter(IppServerConfig config = IppServerConfig()) {
    config.address = "127.0.0.1";
    config.port = 0;
    config.note = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(notesMutex_);
      notes_.push_back(line);
    };
    std::string error;
    if (!server_.start(config, sourcesOf(store_), error)) {
      throw std::runtime_error("the IPP server did not start: " + error);
    }
  }
  ~FakePrinter() { server_.stop(); }

  FakeStore& store() { return store_; }
  IppServer& server() { return server_; }
  int port() const { return server_.port(); }
  std::string uri() const {
    return "ipp://127.0.0.1:" + std::to_string(port()) + kPrinterPath;
  }
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> lock(notesMutex_);
    return notes_;
  }

 private:
  FakeStore store_;
  IppServer server_;
  std::mutex notesMutex_;
  std::vector<std::string> notes_;
};

// A libcups client connection to 127.0.0.1:`port`.
class Client {
 public:
  explicit Client(int port)
      : http_(httpConnect2("127.0.0.1", port, nullptr, AF_INET,
                           HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr)) {
    if (http_ == nullptr) throw std::runtime_error("cannot connect");
  }
  ~Client() { httpClose(http_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  http_t* http() { return http_; }

  // Sends `request` (taken) to the printer; the response, or null.
  IppMessage send(ipp_t* request, const char* resource = kPrinterPath) {
    return IppMessage(cupsDoRequest(http_, request, resource));
  }

 private:
  http_t* http_;
};

// A request of `op` with the header every request needs.
inline ipp_t* newRequest(ipp_op_t op, const std::string& uri) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               uri.c_str());
  return request;
}

}  // namespace varn::sorvhost::ipp::test
