// "snmp", "ipp", "pavlix" and "wsd": each reaches one call of a protocol
// settings server obtained from the client's session.
#include <string>
#include <vector>

#include "client/command_handlers.h"
#include "client/commands.h"
#include "client/snmp_variables.h"
#include "data/setting_limits.h"
#include "util/Backends.h"

namespace varn::sorvhost {

namespace {

std::string yesNo(bool value) { return value ? "yes" : "no"; }
std::string onOff(bool value) { return value ? "on" : "off"; }

// Metadata keys, one record each, or the message `none`.
void sayKeys(CommandContext& context, const std::vector<std::string>& keys,
             const std::string& none) {
  // The loop below does nothing for an empty list, so this message is then the whole output.
  if (keys.empty()) say(context, none);
  for (const std::string& key : keys)
    context.output.record({{"key", key}}, key);
}

}  // namespace

void runSnmpAlerts(CommandContext& context, Call&) {
  const auto list = context.client.snmp().getSnmpAlertErrorInfoList();
  // An empty list gets a plain message instead of a table with headings and no rows.
  if (list.empty()) {
    say(context, "the alert and error list is empty");
    return;
  }
  std::vector<Record> records;
  for (const auto& alert : list) {
    records.push_back(
        {{"code", alert.getAlertCode()},
         {"severity", alert.isSeverityLevelCritical() ? "critical" : "normal"},
         {"training", alert.getTrainingLevel()},
         {"group", alert.getGroup()},
         {"description", alert.getDescription()}});
  }
  context.output.table({"CODE", "SEVERITY", "TRAINING", "GROUP", "DESCRIPTION"},
                       records);
}

// Works before "snmp listen" as well: channelStatus() reuses the status server that listen()
// obtained, or else obtains one without a listener.
void runSnmpChannels(CommandContext& context, Call&) {
  const int channels =
      context.client.channelStatus().getNumberOfChannelOnLine();
  context.output.record({{"channels", channels}},
                        "input channels on line: " + std::to_string(channels));
}

// Ties the client's printing listener to the current session's SNMP settings server. Ending that
// session drops the status server obtained here and turns listening() false, so the command has to
// be run again after a new registration.
void runSnmpListen(CommandContext& context, Call&) {
  context.client.listen();
  say(context, "listening for input-channel notifications");
}

void runSnmpNotify(CommandContext& context, Call& call) {
  const int value = int32Arg(call.arg(0));
  // Read before the call, because the listener's running count is what shows whether the value
  // arrived. With 4 before, one delivery makes it 5, while a count still at 4 means that nobody
  // heard it. Read after notify(), the two counts would match even when the value was delivered.
  const long before = context.client.listener().heard();
  // The back end calls its observers on this thread, so the listener has
  // printed by the time notify() returns.
  com_varn::si::hadrix::util::processBackends().snmp->notify(value);
  // A delivery gets no message here, since the listener has already printed its own line.
  if (context.client.listener().heard() == before) {
    say(context, "notified " + std::to_string(value) +
                     ", but nobody listens (run \"snmp listen\" first)");
  }
}

void runSnmpSet(CommandContext& context, Call& call) {
  // A variable kept in the store keeps the store's limit, as every face.
  if (const char* key = storedSnmpVariableKey(call.arg(0))) {
    const std::string refusal = settingLimitRefusal(key, call.arg(1));
    if (!refusal.empty()) {
      throw CommandError(call.arg(0) + " was not set: " + refusal);
    }
  }
  auto& snmp = context.client.snmp();
  const std::string previous = snmp.forwardedCall2(call.arg(0));
  snmp.forwardedCall1(call.arg(0), call.arg(1));
  context.output.report(
      {{"name", call.arg(0)}, {"value", call.arg(1)}, {"previous", previous}},
      call.arg(0) + "=" + call.arg(1));
}

void runSnmpGet(CommandContext& context, Call& call) {
  const std::string value = context.client.snmp().forwardedCall2(call.arg(0));
  context.output.record({{"name", call.arg(0)}, {"value", value}},
                        call.arg(0) + "=" + value);
}

void runSnmpVars(CommandContext& context, Call&) {
  auto& snmp = context.client.snmp();
  // This call gives names alone, so each value takes a further forwardedCall2, and the rows keep
  // the order in which the names came.
  const std::vector<std::string> names = snmp.forwardedCall4();
  if (names.empty()) {
    say(context, "no SNMP variables are set");
    return;
  }
  std::vector<Record> records;
  for (const std::string& name : names) {
    records.push_back({{"name", name}, {"value", snmp.forwardedCall2(name)}});
  }
  context.output.table({"NAME", "VALUE"}, records);
}

void runSnmpPort(CommandContext& context, Call& call) {
  const std::int32_t port = int32Arg(call.arg(0));
  // A false return means that the port was refused. It becomes a CommandError, so the report below
  // is reached only for an accepted port.
  if (!context.client.snmp().forwardedCall3(port)) {
    throw CommandError("the SNMP agent refused port " + std::to_string(port) +
                       "; the port stays as it was");
  }
  context.output.report({{"port", port}}, "SNMP port: " + std::to_string(port));
}

void runIppSet(CommandContext& context, Call& call) {
  const std::int32_t value = int32Arg(call.arg(1));
  // One call both stores the value and returns the earlier one, so no separate read is needed as
  // in runSnmpSet. Changing x from 2 to 5 prints "x=5 (was 2)".
  const std::int32_t previous =
      context.client.ipp().ippForwardedCall(call.arg(0), value);
  context.output.report(
      {{"attribute", call.arg(0)}, {"value", value}, {"previous", previous}},
      call.arg(0) + "=" + std::to_string(value) + " (was " +
          std::to_string(previous) + ")");
}

void runPavlixText(CommandContext& context, Call&) {
  const std::string text = context.client.pavlix().getFormattedText();
  context.output.record({{"text", text}}, text);
}

void runPavlixFlags(CommandContext& context, Call&) {
  const bool both = context.client.pavlix().areBothFlagsSet();
  context.output.record({{"both_set", both}},
                        "both Pavlix flags set: " + yesNo(both));
}

void runPavlixCount(CommandContext& context, Call& call) {
  // Argument and total are both 64 bits wide, so a page count above 2147483647 is not cut short.
  const std::int64_t total =
      context.client.pavlix().pavlixForwardedCall(int64Arg(call.arg(0)));
  context.output.record({{"pages", total}},
                        "pages counted: " + std::to_string(total));
}

void runWsdDiscovery(CommandContext& context, Call& call) {
  const bool on = onOffArg(call.arg(0));
  // The report below shows the state that was asked for, not one read back; runWsdStatus asks the
  // server for its state.
  context.client.wsd().wsdForwardedCall1(on);
  context.output.report({{"discovery", on}},
                        "WSD-Print discovery: " + onOff(on));
}

void runWsdStatus(CommandContext& context, Call&) {
  const bool on = context.client.wsd().wsdForwardedCall2();
  context.output.record({{"discovery", on}},
                        "WSD-Print discovery: " + onOff(on));
}

void runWsdGet(CommandContext& context, Call& call) {
  const std::string value = context.client.wsd().wsdForwardedCall3(call.arg(0));
  context.output.record({{"key", call.arg(0)}, {"value", value}},
                        call.arg(0) + "=" + value);
}

void runWsdSet(CommandContext& context, Call& call) {
  // The call returns the value it replaced. An empty one is worded as "(was unset)", so a key that
  // held an empty text reads the same as one that was never set; the record's "previous" field is
  // simply empty in both cases.
  const std::string previous =
      context.client.wsd().wsdForwardedCall4(call.arg(0), call.arg(1));
  context.output.report(
      {{"key", call.arg(0)}, {"value", call.arg(1)}, {"previous", previous}},
      call.arg(0) + "=" + call.arg(1) +
          (previous.empty() ? " (was unset)" : " (was " + previous + ")"));
}

void runWsdKeys(CommandContext& context, Call&) {
  sayKeys(context, context.client.wsd().wsdForwardedCall5(),
          "no WSD-Print metadata is set");
}

void runWsdKey(CommandContext& context, Call& call) {
  const std::int32_t index = int32Arg(call.arg(0));
  const std::string key = context.client.wsd().wsdForwardedCall6(index);
  // An empty key stands for "nothing at this index". The index is passed on without a range check,
  // so this is the one place where a bad index shows up.
  if (key.empty()) {
    say(context, "no metadata key at index " + std::to_string(index));
    return;
  }
  context.output.record({{"index", index}, {"key", key}},
                        std::to_string(index) + ": " + key);
}

void runWsdFind(CommandContext& context, Call& call) {
  constexpr std::size_t kDefaultMax = 20;
  // The count is tested first because the second argument is optional and must not be read when
  // absent. With a prefix alone, at most 20 keys are asked for.
  const std::size_t max =
      call.count() > 1 ? countArg(call.arg(1)) : kDefaultMax;
  sayKeys(context, context.client.wsd().wsdForwardedCall7(call.arg(0), max),
          "no metadata key starts with \"" + call.arg(0) + "\"");
}

void runWsdInterval(CommandContext& context, Call& call) {
  const std::int32_t seconds = int32Arg(call.arg(0));
  // The setter returns the earlier interval, so going from 30 to 60 prints "60 s (was 30 s)".
  const std::int32_t previous = context.client.wsd().wsdForwardedCall8(seconds);
  context.output.report(
      {{"seconds", seconds}, {"previous", previous}},
      "WSD-Print metadata interval: " + std::to_string(seconds) + " s (was " +
          std::to_string(previous) + " s)");
}

}  // namespace varn::sorvhost
