// "demo": a guided tour through the commands, with a short heading per step.
// It leaves a setting or password that is already stored alone.
#include <string>
#include <vector>

#include "command_handlers.h"
#include "secret.h"

namespace varn::sorvhost {
namespace {

// Runs a fixed series of command lines through runCommandLine, the way a user would type them,
// with headings and notes in between. The small Tour class numbers the steps, echoes each line and
// looks up stored values; it shares the caller's CommandContext, so the commands act on the real
// session and settings. The series begins with "register" and ends with "unregister", with the
// other commands between them. Two settings are looked up first and set only when they are empty.
constexpr const char* kPlainKey = "ATTR_SNMP_SYS_LOCATION";
constexpr const char* kPasswordKey = "ATTR_SNMP_CUSTOMER_PASSWORD";
constexpr const char* kDemoPassword = "tour-passphrase";

class Tour {
 public:
  explicit Tour(CommandContext& context) : context_(context) {}

  // The blank line comes before each step but the first, and the counter is raised before it is
  // printed, so the first heading reads "== 1. Register a client".
  void step(const std::string& heading) {
    if (steps_ > 0) say(context_, "");
    say(context_, "== " + std::to_string(++steps_) + ". " + heading);
  }
  void note(const std::string& text) { say(context_, "   " + text); }

  // Shows `line` as typed, a password masked, and runs it.
  void run(const std::string& line, const std::string& shown = std::string()) {
    say(context_, "> " + (shown.empty() ? line : shown));
    // Pushes the echoed line out before the command runs, so that it comes ahead of anything the
    // command writes by another route.
    context_.out.flush();
    runCommandLine(context_, line);
  }

  // The stored value of a key, read as "get" reads it.
  std::string stored(const std::string& key) {
    auto items = context_.client.settings().getSetting({key});
    // A key without an entry and a key with an empty value both give an empty string, which the
    // tour takes as not set.
    std::string value = items.empty() ? std::string() : items[0].getValue();
    return value;
  }

 private:
  CommandContext& context_;
  int steps_ = 0;
};

}  // namespace

// The Call is unnamed because the tour takes no arguments.
void runDemo(CommandContext& context, Call&) {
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
    // Has to be read before wipe(), which empties `current`. The tour needs only this yes or no,
    // not the value itself.
    const bool isStored = !current.empty();
    wipe(current);
    if (isStored) {
      tour.note(std::string(kPasswordKey) +
                " is stored already; the tour leaves it.");
    } else {
      // The first string is what runs, the second what is shown, so the password does not appear
      // in the echo.
      tour.run(std::string("set ") + kPasswordKey + "=" + kDemoPassword,
               std::string("set ") + kPasswordKey + "=*****");
    }
  }
  tour.run(std::string("get ") + kPasswordKey + " ATTR_SNMP_ADMIN_PASSWORD");

  tour.step("SNMP: the alert and error list");
  tour.note("The entries come from backends.conf in the data folder.");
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
  // Sets the attribute a second time, so that the tour leaves copies at 1 and not at 2.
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
  tour.run("wsd-off");

  tour.step("End the session");
  tour.run("unregister");

  say(context, "");
  say(context, "That was the tour. Settings stay in the data folder for the");
  say(context, "next run; \"help\" lists every command.");
}

}  // namespace varn::sorvhost
