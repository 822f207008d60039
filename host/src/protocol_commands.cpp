// "snmp", "ipp", "pavlix" and "wsd": each reaches one call of a protocol
// settings server obtained from the client's session.
#include <string>
#include <vector>

#include "command_handlers.h"
#include "table.h"
#include "util/Backends.h"

namespace varn::sorvhost {

namespace {

// Carries out the protocol commands: each run function takes its arguments from the Call, makes
// its request through context.client or a back end, and prints the outcome. Text arguments are
// converted before the request that uses them, so a conversion that throws leaves the server
// untouched. Success is printed after the request has returned, so an exception from it leaves no
// false confirmation. The functions keep no state between commands; what lasts lies behind
// context.client, such as the listener that "snmp listen" starts and "snmp notify" consults.
std::string yesNo(bool value) { return value ? "yes" : "no"; }
std::string onOff(bool value) { return value ? "on" : "off"; }

// An empty list prints `none` alone; the loop then has nothing to do, so no early return is
// needed.
void sayList(CommandContext& context, const std::vector<std::string>& lines,
             const std::string& none) {
  if (lines.empty()) say(context, none);
  for (const std::string& line : lines) say(context, line);
}

}  // namespace

void runSnmpAlerts(CommandContext& context, Call&) {
  const auto list = context.client.snmp().getSnmpAlertErrorInfoList();
  if (list.empty()) {
    say(context, "the alert and error list is empty");
    return;
  }
  // The heading is the first row, and each later row must give its five cells in this order.
  std::vector<std::vector<std::string>> rows = {
      {"CODE", "SEVERITY", "TRAINING", "GROUP", "DESCRIPTION"}};
  for (const auto& alert : list) {
    rows.push_back({alert.getAlertCode(),
                    alert.isSeverityLevelCritical() ? "critical" : "normal",
                    alert.getTrainingLevel(), alert.getGroup(),
                    alert.getDescription()});
  }
  context.out << formatTable(rows);
}

void runSnmpChannels(CommandContext& context, Call&) {
  say(context,
      "input channels on line: " +
          std::to_string(
              context.client.channelStatus().getNumberOfChannelOnLine()));
}

void runSnmpListen(CommandContext& context, Call&) {
  // Has to come before runSnmpNotify() if that command is to find its value heard.
  context.client.listen();
  say(context, "listening for input-channel notifications");
}

void runSnmpNotify(CommandContext& context, Call& call) {
  const int value = int32Arg(call.arg(0));
  // Taken before the notification, since only a change in this count shows that somebody heard it.
  const long before = context.client.listener().heard();
  // The back end calls its observers on this thread, so the listener has
  // printed by the time notify() returns.
  com_varn::si::hadrix::util::processBackends().snmp->notify(value);
  // With 3 heard before and 3 after, nobody was listening and the hint is printed; with 4 after,
  // the listener has already printed and this command adds nothing.
  if (context.client.listener().heard() == before) {
    say(context, "notified " + std::to_string(value) +
                     ", but nobody listens (run \"snmp listen\" first)");
  }
}

void runSnmpSet(CommandContext& context, Call& call) {
  context.client.snmp().forwardedCall1(call.arg(0), call.arg(1));
  say(context, call.arg(0) + "=" + call.arg(1));
}

void runSnmpGet(CommandContext& context, Call& call) {
  say(context,
      call.arg(0) + "=" + context.client.snmp().forwardedCall2(call.arg(0)));
}

void runSnmpVars(CommandContext& context, Call&) {
  auto& snmp = context.client.snmp();
  // The names come first and each value is then fetched by a call of its own, so three variables
  // take four calls.
  const std::vector<std::string> names = snmp.forwardedCall4();
  if (names.empty()) {
    say(context, "no SNMP variables are set");
    return;
  }
  std::vector<std::vector<std::string>> rows = {{"NAME", "VALUE"}};
  for (const std::string& name : names) {
    rows.push_back({name, snmp.forwardedCall2(name)});
  }
  context.out << formatTable(rows);
}

void runSnmpPort(CommandContext& context, Call& call) {
  const std::int32_t port = int32Arg(call.arg(0));
  // A refusal comes back as false, not as an exception; it is turned into one here so that the
  // command counts as failed and a script stops.
  if (!context.client.snmp().forwardedCall3(port)) {
    throw CommandError("the SNMP agent refused port " + std::to_string(port) +
                       "; the port stays as it was");
  }
  say(context, "SNMP port: " + std::to_string(port));
}

void runIppSet(CommandContext& context, Call& call) {
  const std::int32_t value = int32Arg(call.arg(1));
  // One call stores the new value and hands back the old one, so no separate read is needed: 5 set
  // over 3 prints "=5 (was 3)".
  const std::int32_t previous =
      context.client.ipp().ippForwardedCall(call.arg(0), value);
  say(context, call.arg(0) + "=" + std::to_string(value) + " (was " +
                   std::to_string(previous) + ")");
}

void runPavlixText(CommandContext& context, Call&) {
  say(context, context.client.pavlix().getFormattedText());
}

void runPavlixFlags(CommandContext& context, Call&) {
  say(context, "both Pavlix flags set: " +
                   yesNo(context.client.pavlix().areBothFlagsSet()));
}

void runPavlixCount(CommandContext& context, Call& call) {
  // Argument and total are both 64 bits wide, so a large page count is not narrowed on the way.
  const std::int64_t total =
      context.client.pavlix().pavlixForwardedCall(int64Arg(call.arg(0)));
  say(context, "pages counted: " + std::to_string(total));
}

void runWsdDiscovery(CommandContext& context, Call& call) {
  const bool on = onOffArg(call.arg(0));
  context.client.wsd().wsdForwardedCall1(on);
  // Prints the parsed value, not the user's word, and does not read the state back; runWsdStatus()
  // asks the server.
  say(context, "WSD-Print discovery: " + onOff(on));
}

void runWsdStatus(CommandContext& context, Call&) {
  say(context, "WSD-Print discovery: " +
                   onOff(context.client.wsd().wsdForwardedCall2()));
}

void runWsdGet(CommandContext& context, Call& call) {
  say(context,
      call.arg(0) + "=" + context.client.wsd().wsdForwardedCall3(call.arg(0)));
}

void runWsdSet(CommandContext& context, Call& call) {
  const std::string previous =
      context.client.wsd().wsdForwardedCall4(call.arg(0), call.arg(1));
  // An empty previous value is what marks a key as unset, so a key that held an empty text is
  // reported the same way.
  say(context,
      call.arg(0) + "=" + call.arg(1) +
          (previous.empty() ? " (was unset)" : " (was " + previous + ")"));
}

void runWsdKeys(CommandContext& context, Call&) {
  sayList(context, context.client.wsd().wsdForwardedCall5(),
          "no WSD-Print metadata is set");
}

void runWsdKey(CommandContext& context, Call& call) {
  const std::int32_t index = int32Arg(call.arg(0));
  // An empty key means that there is nothing at this index; that is printed as an answer and does
  // not fail the command.
  const std::string key = context.client.wsd().wsdForwardedCall6(index);
  say(context, key.empty() ? "no metadata key at index " + std::to_string(index)
                           : std::to_string(index) + ": " + key);
}

void runWsdFind(CommandContext& context, Call& call) {
  constexpr std::size_t kDefaultMax = 20;
  // The second argument is optional and is read only when it was given: a prefix alone asks for at
  // most 20 keys, a prefix and 5 for at most 5.
  const std::size_t max =
      call.count() > 1 ? countArg(call.arg(1)) : kDefaultMax;
  sayList(context, context.client.wsd().wsdForwardedCall7(call.arg(0), max),
          "no metadata key starts with \"" + call.arg(0) + "\"");
}

void runWsdInterval(CommandContext& context, Call& call) {
  const std::int32_t seconds = int32Arg(call.arg(0));
  // The number is passed on without a range check here, and the call returns the interval it
  // replaces.
  const std::int32_t previous = context.client.wsd().wsdForwardedCall8(seconds);
  say(context, "WSD-Print metadata interval: " + std::to_string(seconds) +
                   " s (was " + std::to_string(previous) + " s)");
}

}  // namespace varn::sorvhost
