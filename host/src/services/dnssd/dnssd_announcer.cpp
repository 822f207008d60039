// DnsSdAnnouncer on Avahi's client library: a threaded poll of its own,
// whose lock guards every call into Avahi and the state below; Avahi's
// callbacks run on that thread with the lock held.
#include "services/dnssd/dnssd_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <sys/socket.h>

#include <vector>

namespace varn::sorvhost::dnssd {

namespace {

// Keeps one wanted printer published through Avahi as an IPP service, plus an IPPS one when it has
// TLS. announce() records the wish and publishes it if there is a client; the client callback
// publishes it again whenever the daemon reaches its running state, so a wish outlives a daemon
// restart. Name collisions, found locally or later on the network, lead to an alternative name and
// another publish. start() must come first, since announce() does nothing without it, and stop()
// tears everything down.
constexpr const char* kIpp = "_ipp._tcp";
constexpr const char* kIpps = "_ipps._tcp";
constexpr const char* kIppPrint = "_print._sub._ipp._tcp";
constexpr const char* kIppsPrint = "_print._sub._ipps._tcp";

std::string avahiError(int code) { return avahi_strerror(code); }

// Takes the string Avahi allocated.
std::string takeAvahiString(char* text) {
  std::string out = text ? text : "";
  avahi_free(text);
  return out;
}

}  // namespace

// Exists from a successful start() until stop(). Its address is handed to Avahi as the callbacks'
// user data, so it must stay put while the client lives.
struct DnsSdAnnouncer::Impl {
  Note note;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::optional<DnsSdPrinter> wanted;
  std::string name;  // the instance name in use: wanted's, or an alternative
  // Set once the daemon's absence has been reported, so that the message is not repeated and its
  // return is reported once.
  bool saidNoDaemon = false;

  void say(const std::string& line) {
    // May run on Avahi's thread, or on the thread that called start() or announce().
    if (note) note("serve: DNS-SD: " + line);
  }

  static void onClient(AvahiClient* c, AvahiClientState state, void* self) {
    static_cast<Impl*>(self)->clientChanged(c, state);
  }
  static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state,
                      void* self) {
    static_cast<Impl*>(self)->groupChanged(g, state);
  }

  bool connect(int& error) {
    // AVAHI_CLIENT_NO_FAIL lets the client be made with no daemon running; it then waits in the
    // connecting state. Avahi may call onClient before this call returns, while `client` is not
    // yet set.
    client = avahi_client_new(avahi_threaded_poll_get(poll),
                              AVAHI_CLIENT_NO_FAIL, onClient, this, &error);
    return client != nullptr;
  }

  // Works on `c`, not on the `client` member, because the first call can come from inside
  // avahi_client_new().
  void clientChanged(AvahiClient* c, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        if (saidNoDaemon) say("avahi-daemon is running");
        saidNoDaemon = false;
        publish(c);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's own host name is being (re)settled; the services
        // go again once it runs.
        if (group) avahi_entry_group_reset(group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!saidNoDaemon) {
          say("no avahi-daemon is running; serve goes on, and announces the "
              "IPP server once one starts");
          saidNoDaemon = true;
        }
        break;
      case AVAHI_CLIENT_FAILURE: {
        // Read before the client is freed, as the code is kept in it.
        const int why = avahi_client_errno(c);
        // The client and its group are gone with the connection.
        group = nullptr;
        avahi_client_free(c);
        client = nullptr;
        if (why == AVAHI_ERR_DISCONNECTED) {
          say("avahi-daemon went away; the IPP server is announced again "
              "once it is back");
          // Set before connecting again, so that the new client's connecting state does not add a
          // second message.
          saidNoDaemon = true;
          int error = 0;
          if (connect(error)) break;
          say("cannot connect to avahi-daemon again: " + avahiError(error));
        } else {
          // `client` stays null from here on, so announce() still records what is wanted but
          // publishes nothing.
          say("Avahi failed: " + avahiError(why) +
              "; serve goes on without announcing");
        }
        break;
      }
    }
  }

  void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state) {
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        say("announced \"" + name + "\" as " + kIpp +
            (wanted && wanted->tls ? std::string(" and ") + kIpps : "") +
            " on port " + std::to_string(wanted ? wanted->port : 0));
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host holds the name, which shows only after the commit. "Printer" becomes
        // "Printer #2", and publish() resets the group and adds the services under the new name;
        // `wanted` keeps the name asked for.
        const std::string taken = name;
        name = takeAvahiString(avahi_alternative_service_name(name.c_str()));
        say("the name \"" + taken +
            "\" is taken on the network; announcing "
            "as \"" +
            name + "\"");
        publish(avahi_entry_group_get_client(g));
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        say("the services were not published: " +
            avahiError(avahi_client_errno(avahi_entry_group_get_client(g))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  // Adds one service with its `_print` subtype; an Avahi error code.
  int addService(const char* type, const char* subtype, AvahiStringList* txt) {
    // A negative interface means all interfaces, and a family other than AF_INET or AF_INET6 means
    // both protocols.
    const AvahiIfIndex where = wanted->interface < 0
                                   ? AvahiIfIndex(AVAHI_IF_UNSPEC)
                                   : AvahiIfIndex(wanted->interface);
    const AvahiProtocol family = wanted->family == AF_INET ? AVAHI_PROTO_INET
                                 : wanted->family == AF_INET6
                                     ? AVAHI_PROTO_INET6
                                     : AVAHI_PROTO_UNSPEC;
    // The null domain and host stand for the daemon's defaults: its own domain and this machine's
    // host name.
    int error = avahi_entry_group_add_service_strlst(
        group, where, family, AvahiPublishFlags(0), name.c_str(), type, nullptr,
        nullptr, static_cast<std::uint16_t>(wanted->port), txt);
    // A subtype can only be added to a service already in the group.
    if (error == AVAHI_OK) {
      error = avahi_entry_group_add_service_subtype(
          group, where, family, AvahiPublishFlags(0), name.c_str(), type,
          nullptr, subtype);
    }
    return error;
  }

  // (Re)publishes what is wanted, or withdraws everything.
  void publish(AvahiClient* c) {
    // Resetting first empties the group for new entries; with nothing wanted, this alone is the
    // withdrawal.
    if (group) avahi_entry_group_reset(group);
    // Entries can be added only while the daemon runs; clientChanged() calls again when it does.
    if (!wanted || avahi_client_get_state(c) != AVAHI_CLIENT_S_RUNNING) {
      return;
    }
    if (!group) {
      group = avahi_entry_group_new(c, onGroup, this);
      if (!group) {
        say("cannot make Avahi's entry group: " +
            avahiError(avahi_client_errno(c)));
        return;
      }
    }
    AvahiStringList* txt = nullptr;
    for (const std::string& entry : txtRecord(*wanted)) {
      txt = avahi_string_list_add(txt, entry.c_str());
    }
    // Tries at most ten names. If the IPP service is added but the IPPS one collides, the reset
    // drops both, and both are tried again under the next name, so they always share one.
    for (int attempt = 0; attempt < 10; ++attempt) {
      int error = addService(kIpp, kIppPrint, txt);
      if (error == AVAHI_OK && wanted->tls) {
        error = addService(kIpps, kIppsPrint, txt);
      }
      // The commit only starts the registration; groupChanged() hears later whether it was
      // established.
      if (error == AVAHI_OK) error = avahi_entry_group_commit(group);
      if (error == AVAHI_OK) break;
      avahi_entry_group_reset(group);
      if (error != AVAHI_ERR_COLLISION) {
        say("the services were not published: " + avahiError(error));
        break;
      }
      // A name this host's daemon already holds for another service.
      name = takeAvahiString(avahi_alternative_service_name(name.c_str()));
    }
    avahi_string_list_free(txt);
  }
};

bool DnsSdAnnouncer::available(std::string*) { return true; }

DnsSdAnnouncer::DnsSdAnnouncer() = default;

DnsSdAnnouncer::~DnsSdAnnouncer() { stop(); }

bool DnsSdAnnouncer::start(Note note, std::string& error) {
  // A second start keeps the running instance and ignores the new note.
  if (impl_) return true;
  auto impl = std::make_unique<Impl>();
  impl->note = std::move(note);
  impl->poll = avahi_threaded_poll_new();
  if (!impl->poll) {
    error = "cannot start Avahi's thread";
    return false;
  }
  int code = 0;
  // Avahi's thread does not run yet, so no lock is needed here.
  if (!impl->connect(code)) {
    avahi_threaded_poll_free(impl->poll);
    error = "cannot reach avahi-daemon: " + avahiError(code);
    return false;
  }
  if (avahi_threaded_poll_start(impl->poll) < 0) {
    avahi_client_free(impl->client);
    avahi_threaded_poll_free(impl->poll);
    error = "cannot start Avahi's thread";
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

void DnsSdAnnouncer::announce(const std::optional<DnsSdPrinter>& printer) {
  if (!impl_) return;
  avahi_threaded_poll_lock(impl_->poll);
  if (printer != impl_->wanted) {
    // Only a changed name resets the name in use. If "Printer" runs as "Printer #2" and just its
    // port changes, it stays "Printer #2".
    if (printer && (!impl_->wanted || impl_->wanted->name != printer->name)) {
      impl_->name = printer->name;  // a rename drops an alternative
    }
    impl_->wanted = printer;
    if (impl_->client) impl_->publish(impl_->client);
  }
  avahi_threaded_poll_unlock(impl_->poll);
}

void DnsSdAnnouncer::stop() {
  if (!impl_) return;
  // Must be called without the lock and not from a callback, since it waits for Avahi's thread to
  // end. After it no callback runs, so the rest needs no lock.
  avahi_threaded_poll_stop(impl_->poll);
  // Freeing the client withdraws its services.
  if (impl_->client) avahi_client_free(impl_->client);
  // Freed after the client, which still uses the poll while it is being freed.
  avahi_threaded_poll_free(impl_->poll);
  impl_.reset();
}

}  // namespace varn::sorvhost::dnssd
