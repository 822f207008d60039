// ConnectionStream and TlsContext over OpenSSL's public calls.
#include "services/ipp/connection_stream.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace varn::sorvhost::ipp {
namespace {

// The first error OpenSSL queued on this thread, or `otherwise`; the
// queue is emptied.
std::string openSslError(const std::string& otherwise) {
  // ERR_get_error takes the oldest entry; the rest are dropped so that a later failure on this
  // thread is not blamed on them.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return otherwise;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The BIO reads `text` in place and copies nothing, so the string must outlive it.
Bio memoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::make(const std::string& certificate,
                                             const Secret& key,
                                             std::string& error) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    error = openSslError("OpenSSL cannot make a TLS context");
    return nullptr;
  }
  // `made` owns the context from here on, so the early returns below free it.
  std::unique_ptr<TlsContext> made(new TlsContext(context));
  // TLS 1.0 and 1.1 are deprecated (RFC 8996); renegotiation and
  // compression are refused.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  Bio certificates = memoryBio(certificate);
  X509* leaf = PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr);
  // SSL_CTX_use_certificate takes its own reference, so the leaf is freed here whether or not the
  // call succeeds.
  if (leaf == nullptr || SSL_CTX_use_certificate(context, leaf) != 1) {
    if (leaf != nullptr) X509_free(leaf);
    error = "the certificate is not usable: " + openSslError("not PEM");
    return nullptr;
  }
  X509_free(leaf);
  // The rest of a chain, if any.
  while (X509* more =
             PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr)) {
    // The add0 call takes over the certificate when it succeeds, so it is freed here only on
    // failure.
    if (SSL_CTX_add0_chain_cert(context, more) != 1) X509_free(more);
  }
  // The loop ends by finding no further PEM block, which leaves an error queued; uncleared, it
  // would be given below as the reason a key was refused.
  ERR_clear_error();
  Bio keyBio = memoryBio(key.text());
  EVP_PKEY* privateKey =
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
  const bool usable = privateKey != nullptr &&
                      SSL_CTX_use_PrivateKey(context, privateKey) == 1 &&
                      SSL_CTX_check_private_key(context) == 1;
  if (privateKey != nullptr) EVP_PKEY_free(privateKey);
  if (!usable) {
    error = "the private key is not usable: " + openSslError("not PEM");
    return nullptr;
  }
  return made;
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

ConnectionStream::~ConnectionStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

bool ConnectionStream::startTls(const TlsContext& context, std::string& why) {
  ERR_clear_error();
  ssl_ = SSL_new(context.get());
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
    why = openSslError("OpenSSL cannot make a TLS session");
    return false;
  }
  const int result = SSL_accept(ssl_);
  if (result == 1) return true;
  const int kind = SSL_get_error(ssl_, result);
  // Here the peer went away or the socket failed, so the message speaks of the connection and not
  // of an OpenSSL error.
  why = kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN
            ? std::string("the connection ended in the handshake")
            : openSslError("the handshake failed");
  SSL_free(ssl_);
  ssl_ = nullptr;
  return false;
}

ssize_t ConnectionStream::receive(char* buffer, std::size_t size) {
  if (ssl_ == nullptr) {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  // SSL_read counts in int, so a larger request is cut to INT_MAX and the caller simply gets a
  // short read.
  const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  const int n = SSL_read(ssl_, buffer, want);
  if (n > 0) return n;
  const int kind = SSL_get_error(ssl_, n);
  ERR_clear_error();
  // Only the peer's close_notify counts as the end; a connection cut without one gives -1, so a
  // truncated stream is not taken for a complete one.
  return kind == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

// Either call may accept part of the data, so the loop moves on by what was taken: 4096 of 10000
// bytes leave 5904 for the next round. After false, some bytes may already have gone out.
bool ConnectionStream::send(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n;
    if (ssl_ == nullptr) {
      n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    } else {
      const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
      n = SSL_write(ssl_, data, want);
      if (n <= 0) ERR_clear_error();
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void ConnectionStream::endTls() {
  if (ssl_ == nullptr) return;
  // One call sends close_notify; its result mostly tells whether the peer's has arrived, which is
  // not waited for.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace varn::sorvhost::ipp
