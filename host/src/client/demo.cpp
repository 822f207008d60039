// "demo": a guided tour through the commands, with a short heading per step.
// It works in a data folder and web root of its own under the temporary
// folder, removed at its end, so that it never changes the user's settings
// or web descriptors. On Windows, where the server's web paths are the
// machine's own C:\varn\..., it shows the web-service step without running
// it unless asked to ("demo web").
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "client/command_handlers.h"
#include "data/secret.h"
#include "data/seed.h"
#include "util/Backends.h"
#include "velk/velk.h"

namespace varn::sorvhost {
namespace {

constexpr const char* kPlainKey = "ATTR_SNMP_SYS_LOCATION";
constexpr const char* kPasswordKey = "ATTR_SNMP_CUSTOMER_PASSWORD";
constexpr const char* kDemoPassword = "tour-passphrase";

class Tour {
 public:
  explicit Tour(CommandContext& context) : context_(context) {}

  void step(const std::string& heading) {
    if (steps_ > 0) say(context_, "");
    say(context_, "== " + std::to_string(++steps_) + ". " + heading);
  }
  void note(const std::string& text) { say(context_, "   " + text); }

  // Shows `line` as typed, a password masked, and runs it.
  void run(const std::string& line, const std::string& shown = std::string()) {
    say(context_, "> " + (shown.empty() ? line : shown));
    context_.out.flush();
    runCommandLine(context_, line);
  }

  // The stored value of a key, read as "get" reads it.
  std::string stored(const std::string& key) {
    auto items = context_.client.settings().getSetting({key});
    std::string value = items.empty() ? std::string() : items[0].getValue();
    return value;
  }

 private:
  CommandContext& context_;
  int steps_ = 0;
};

namespace fs = std::filesystem;

// The tour's own data folder, made new under the temporary folder, with the
// store switched to it and, off Windows, the web root too; all put back and
// the folder removed when it goes.
class TourFolder {
 public:
  explicit TourFolder(const DataFolder& user) : user_(user) {
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^
                           seed());
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const fs::path candidate =
          base / ("sorv-demo-" + std::to_string(random() % 1000000000));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) dir_ = candidate;
    }
    if (dir_.empty()) {
      throw CommandError("cannot make a folder for the tour under " +
                         base.string());
    }
    const std::string dataDir = (dir_ / "data").string();
#if !defined(_WIN32)
    if (const char* root = std::getenv("VARN_DRIVE_ROOT")) driveRoot_ = root;
    pointDriveRoot(dataDir, (dir_ / "web").string());
#endif
    try {
      data_ = dataFolderAt(dataDir);
      createDataFolder(data_, [](const std::string&) {});
      useStoreFile(data_);
    } catch (...) {
      restore();
      throw;
    }
  }
  ~TourFolder() { restore(); }
  TourFolder(const TourFolder&) = delete;
  TourFolder& operator=(const TourFolder&) = delete;

  const fs::path& dir() const { return dir_; }
  const DataFolder& data() const { return data_; }

 private:
  void restore() {
    if (dir_.empty()) return;
    try {
      // Where the user's writes went before the tour: to the file once the
      // folder is there (a command may have made it before the tour).
      std::error_code exists;
      if (fs::is_directory(user_.dir, exists)) {
        useStoreFile(user_);
      } else {
        openStore(user_);
      }
    } catch (...) {
      // The user's store was read at the start; the next run reads it again.
    }
#if !defined(_WIN32)
    if (driveRoot_) {
      setenv("VARN_DRIVE_ROOT", driveRoot_->c_str(), 1);
    } else {
      unsetenv("VARN_DRIVE_ROOT");
    }
#endif
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }

  const DataFolder& user_;
  fs::path dir_;
  DataFolder data_;
  std::optional<std::string> driveRoot_;
};

}  // namespace

void runDemo(CommandContext& user, Call& call) {
  const bool withWeb = call.count() > 0 && call.arg(0) == "web";
  if (call.count() > 0 && !withWeb) {
    throw UsageError("demo takes only the word \"web\", not \"" + call.arg(0) +
                     "\"");
  }
  TourFolder folder(user.data);
  // Its folder is made: nothing to prepare before a write.
  CommandContext context{user.client,
                         user.out,
                         user.output,
                         folder.data(),
                         user.switchWebServiceOff,
                         std::function<void()>(),
                         false};
  say(context, "The tour works in a data folder of its own, " +
                   folder.dir().string() +
                   ", removed at its end; yours is left as it is.");
  say(context, "");
  Tour tour(context);

  tour.step("Register a client");
  tour.note("A remote-management client registers by name and gets a");
  tour.note("session, which hands out the protocol settings servers.");
  tour.run("register demo");

  tour.step("A plain setting, kept in the settings store");
  if (tour.stored(kPlainKey).empty()) {
    tour.run(std::string("set ") + kPlainKey + "=\"Print room 2\"");
  } else {
    tour.note(std::string(kPlainKey) + " is set already; the tour leaves it.");
  }
  tour.run(std::string("get ") + kPlainKey);

  tour.step("An SNMP password, stored only as its key");
  tour.note("The host hands the password to the server base64-encoded; the");
  tour.note("store keeps only the 32-hex-digit key made from it. Alone,");
  tour.note(
      "\"set ATTR_SNMP_ADMIN_PASSWORD\" asks for a password without echo.");
  {
    std::string current = tour.stored(kPasswordKey);
    const bool isStored = !current.empty();
    wipe(current);
    if (isStored) {
      tour.note(std::string(kPasswordKey) +
                " is stored already; the tour leaves it.");
    } else {
      tour.run(std::string("set ") + kPasswordKey + "=" + kDemoPassword,
               std::string("set ") + kPasswordKey + "=*****");
    }
  }
  tour.run(std::string("get ") + kPasswordKey + " ATTR_SNMP_ADMIN_PASSWORD");

  tour.step("SNMP: the alert and error list");
  tour.note("The entries come from backends.conf in the data folder.");
  auto& snmpBackend = *com_varn::si::hadrix::util::processBackends().snmp;
  if (snmpBackend.getAlertEntries().empty()) {
    // A new printer reports no faults; the tour brings two of its own.
    tour.note("A new printer's list is empty; the tour lists the two");
    tour.note("examples of backends.conf, for this run only.");
    snmpBackend.setAlertEntries(exampleAlerts());
  }
  tour.run("snmp alerts");

  tour.step("SNMP: input channels and their notification");
  tour.run("snmp channels");
  tour.run("snmp listen");
  tour.run("snmp notify 1");
  tour.run("snmp notify 0");

  tour.step("SNMP: variables and the agent's port");
  tour.run("snmp set sysContact \"Front desk\"");
  tour.run("snmp vars");
  tour.run("snmp port 1161");

  tour.step("IPP: an integer attribute");
  tour.run("ipp set copies 2");
  tour.run("ipp set copies 1");

  tour.step("Pavlix: the status text, the flags and the page counter");
  tour.run("pavlix text");
  tour.run("pavlix flags");
  tour.run("pavlix count 12");

  tour.step("WSD-Print: discovery and the device metadata");
  tour.run("wsd status");
  tour.run("wsd set location \"Print room 2\"");
  tour.run("wsd set model \"Office printer\"");
  tour.run("wsd keys");
  tour.run("wsd interval 120");

  tour.step("WSD-Print: switch the web service off");
  tour.note("The server replaces the web application's web.xml by noweb.xml.");
#if defined(_WIN32)
  // There the server's C:\varn\... paths are this machine's own.
  if (!withWeb) {
    tour.note("On Windows that is this machine's own " +
              context.data.webInf.string() + ",");
    tour.note("so the tour only shows the step: \"demo web\" runs it.");
    say(context, "> wsd-off (not run)");
  } else {
    tour.run("wsd-off");
  }
#else
  tour.run("wsd-off");
#endif

  tour.step("End the session");
  tour.run("unregister");

  say(context, "");
  say(context, "That was the tour; its data folder goes now. \"help\" lists");
  say(context, "every command.");
}

}  // namespace varn::sorvhost
