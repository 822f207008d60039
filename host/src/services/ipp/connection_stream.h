// The bytes of one IPP connection, plain or through TLS (OpenSSL), and the
// server's TLS context: its credentials, TLS 1.2 and later only.
//
// Ownership: a TlsContext is made once at the server's start and shared,
// read-only, by every connection. A ConnectionStream borrows the socket
// (the server closes it) and owns its TLS session.
//
// Threads: a TlsContext may be used from any thread at once; a
// ConnectionStream by its connection's thread only. Reads and writes
// block: the server ends them by shutting the socket down (a deadline,
// stop). Writes never raise SIGPIPE in the process: plain ones say
// MSG_NOSIGNAL, and the connection threads keep SIGPIPE blocked for TLS.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "data/secret.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace varn::sorvhost::ipp {

class TlsContext {
 public:
  // The context for a PEM certificate (chain) and its PEM private key;
  // null with `error` (one line) when OpenSSL refuses them.
  static std::unique_ptr<TlsContext> make(const std::string& certificate,
                                          const Secret& key,
                                          std::string& error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return context_; }

 private:
  explicit TlsContext(SSL_CTX* context) : context_(context) {}
  SSL_CTX* context_;
};

class ConnectionStream {
 public:
  explicit ConnectionStream(int fd) : fd_(fd) {}
  ~ConnectionStream();
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // The server's side of a TLS handshake; false with `why` (one line)
  // when it fails, a version before TLS 1.2 among the reasons.
  bool startTls(const TlsContext& context, std::string& why);
  bool encrypted() const { return ssl_ != nullptr; }

  // Up to `size` bytes: the count, 0 at the end, negative on an error.
  ssize_t receive(char* buffer, std::size_t size);
  // All of `size` bytes, or false.
  bool send(const char* data, std::size_t size);
  // Says the end of the TLS session (close_notify), without waiting for
  // the peer's; nothing on a plain connection.
  void endTls();

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

}  // namespace varn::sorvhost::ipp
