// Lifetimes: follows the system's objects through their "Created [0x...]"
// and "Destroy [0x...]" traces, to tell which are still alive and whether
// one was destroyed that was never seen created.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "trace_capture.h"

namespace sorvtest {

// Keeps the live addresses of each class: a creation trace adds one and a destruction trace
// removes one. Records must be added in the order they were written, or a destruction may be
// reported as a problem. There is no locking.
class Lifetimes {
 public:
  void add(const std::vector<sorv_test::Rec>& records) {
    for (const auto& record : records) add(record);
  }

  void add(const sorv_test::Rec& record) {
    if (record.kind != zeb::RecordKind::Trace) return;
    const bool created = startsWith(record.message, "Created [0x");
    const bool destroyed = startsWith(record.message, "Destroy [0x") ||
                           startsWith(record.message, "Destroyed [0x");
    if (!created && !destroyed) return;
    const std::string cls = className(record.function);
    // For "Created [0x1f40]" the brackets are at 8 and 15, which leaves the six characters
    // "0x1f40".
    const auto open = record.message.find('[');
    const auto close = record.message.find(']', open);
    const std::string address =
        record.message.substr(open + 1, close - open - 1);
    auto& live = live_[cls];
    if (created) {
      live.insert(address);
      return;
    }
    const auto it = live.find(address);
    if (it == live.end()) {
      problems_.push_back(cls + " " + address + " destroyed, never created");
    } else {
      // Erases by iterator to remove a single entry; erasing by value would drop every entry with
      // that address.
      live.erase(it);
    }
  }

  // `cls` is the qualified name as className() gives it; a class never seen counts as 0.
  std::size_t alive(const std::string& cls) const {
    const auto it = live_.find(cls);
    return it == live_.end() ? 0 : it->second.size();
  }

  std::size_t aliveTotal() const {
    std::size_t n = 0;
    for (const auto& entry : live_) n += entry.second.size();
    return n;
  }

  const std::vector<std::string>& problems() const { return problems_; }

  // The live objects, one "class address" per line.
  std::string describe() const {
    std::ostringstream out;
    for (const auto& entry : live_) {
      for (const auto& address : entry.second) {
        out << entry.first << " " << address << "\n";
      }
    }
    return out.str();
  }

  // "varn::hadrix::sorv::SnmpSettings" of
  // "varn::hadrix::sorv::SnmpSettings::~SnmpSettings".
  static std::string className(const std::string& function) {
    // Constructor and destructor names both shorten to the same class, which is what pairs their
    // traces.
    const auto colons = function.rfind("::");
    return colons == std::string::npos ? function : function.substr(0, colons);
  }

 private:
  static bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
  }

  // A multiset, so an address created twice without a destruction between counts as two live
  // objects.
  std::map<std::string, std::multiset<std::string>> live_;
  std::vector<std::string> problems_;
};

}  // namespace sorvtest
