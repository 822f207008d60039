// One HTTP request and its answer, on the connection's thread: the
// request's head read through libcups, the IPP message decoded within the
// bounds, the credentials checked, and the answer written.
#include <strings.h>

#include <cstring>

#include "services/ipp/ipp_auth.h"
#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_server_impl.h"

namespace varn::sorvhost::ipp {

namespace {

constexpr const char* kRealm = "Basic realm=\"sorv printer\"";

}  // namespace

bool IppServer::Impl::respond(http_t* http, http_status_t status,
                              const char* type, const std::string& body,
                              bool keep) {
  httpClearFields(http);
  if (!keep) httpSetKeepAlive(http, HTTP_KEEPALIVE_OFF);
  if (status == HTTP_STATUS_UNAUTHORIZED) {
    httpSetField(http, HTTP_FIELD_WWW_AUTHENTICATE, kRealm);
  }
  if (type != nullptr) httpSetField(http, HTTP_FIELD_CONTENT_TYPE, type);
  // httpSetLength(0) would mean a chunked body.
  httpSetField(http, HTTP_FIELD_CONTENT_LENGTH,
               std::to_string(body.size()).c_str());
  if (httpWriteResponse(http, status) != 0) return false;
  if (!body.empty() && httpWrite2(http, body.data(), body.size()) !=
                           static_cast<ssize_t>(body.size())) {
    return false;
  }
  return keep;
}

// Writes the encoded answer `body` in one piece; true when it went out
// and the connection is to be kept.
bool IppServer::Impl::respondIpp(http_t* http, const std::string& body,
                                 bool keep) {
  if (body.empty()) return false;
  httpClearFields(http);
  if (!keep) httpSetKeepAlive(http, HTTP_KEEPALIVE_OFF);
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  httpSetLength(http, body.size());
  if (httpWriteResponse(http, HTTP_STATUS_OK) != 0) return false;
  return httpWrite2(http, body.data(), body.size()) ==
             static_cast<ssize_t>(body.size()) &&
         keep;
}

// One request and its answer; false when the connection is to close.
bool IppServer::Impl::exchangeOne(Connection& c, bool encrypted, bool loopback,
                                  const std::string& host, const char* peer) {
  http_t* http = c.http;
  char resource[1024];
  const http_state_t method = httpReadRequest(http, resource, sizeof resource);
  if (method == HTTP_STATE_WAITING) return false;
  if (method == HTTP_STATE_ERROR || method == HTTP_STATE_UNKNOWN_METHOD ||
      method == HTTP_STATE_UNKNOWN_VERSION) {
    respond(http, HTTP_STATUS_BAD_REQUEST, nullptr, "", false);
    return false;
  }
  http_status_t fields;
  while ((fields = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  if (fields != HTTP_STATUS_OK) {
    respond(http, HTTP_STATUS_BAD_REQUEST, nullptr, "", false);
    return false;
  }
  // HTTP/1.1 keeps the connection unless told otherwise, HTTP/1.0 only
  // when told to.
  const char* connection = httpGetField(http, HTTP_FIELD_CONNECTION);
  const bool keep =
      httpGetVersion(http) >= HTTP_VERSION_1_1
          ? connection == nullptr || ::strcasecmp(connection, "close") != 0
          : connection != nullptr &&
                ::strcasecmp(connection, "keep-alive") == 0;
  httpSetKeepAlive(http, keep ? HTTP_KEEPALIVE_ON : HTTP_KEEPALIVE_OFF);
  // httpReadRequest() gives the method as the state of a request whose
  // body is still to come: POST for a POST.
  const bool post = method == HTTP_STATE_POST;
  if (std::strcmp(resource, kPrinterPath) != 0 &&
      !(!post && std::strcmp(resource, "/") == 0)) {
    return respond(http, HTTP_STATUS_NOT_FOUND, nullptr, "", keep && !post);
  }
  if (!post) {
    if (method != HTTP_STATE_GET && method != HTTP_STATE_HEAD) {
      return respond(http, HTTP_STATUS_NOT_IMPLEMENTED, nullptr, "", false);
    }
    return respond(http, HTTP_STATUS_OK, "text/plain; charset=utf-8",
                   method == HTTP_STATE_HEAD ? "" : statusPage(), keep);
  }
  const char* type = httpGetField(http, HTTP_FIELD_CONTENT_TYPE);
  if (type == nullptr || ::strncasecmp(type, "application/ipp", 15) != 0) {
    respond(http, HTTP_STATUS_UNSUPPORTED_MEDIATYPE, nullptr, "", false);
    return false;
  }
  if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) {
    httpWriteResponse(http, HTTP_STATUS_CONTINUE);
  }
  const IppReader read = [http](unsigned char* buffer, size_t size) {
    return httpRead2(http, reinterpret_cast<char*>(buffer), size);
  };
  IppDecodeError error;
  IppMessage request = decodeIpp(read, config.limits, error);
  if (!request) {
    respond(http,
            error == IppDecodeError::malformed ? HTTP_STATUS_BAD_REQUEST
                                               : HTTP_STATUS_REQUEST_TOO_LARGE,
            nullptr, "", false);
    return false;
  }
  // Document data after the message is not read: the connection closes
  // after the answer.
  const bool more = keep && httpGetRemaining(http) == 0;

  IppCaller caller;
  if (needsCredentials(request.get())) {
    if (!mayGiveCredentials(encrypted, loopback)) {
      IppMessage response = newResponse(request.get());
      ippSetStatusCode(response.get(), IPP_STATUS_ERROR_FORBIDDEN);
      ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT,
                   "status-message", nullptr,
                   "credentials are taken only over ipps or from loopback");
      return respondIpp(http, encodeIpp(response.get()), more);
    }
    const char* authorization = httpGetField(http, HTTP_FIELD_AUTHORIZATION);
    // The key is copied under the lock and derived outside it, so that a
    // flood of guesses holds no other request up.
    Secret storedKey;
    {
      std::lock_guard<std::mutex> lock(mutex);
      storedKey.text() = settings.adminKey.text();
    }
    if (logins->check(authorization, storedKey.text(), peer) !=
        LoginOutcome::good) {
      return respond(http, HTTP_STATUS_UNAUTHORIZED, nullptr, "", more);
    }
    caller.authenticated = true;
  }
  std::string body;
  try {
    IppPrinterView view = viewFor(host, encrypted);
    view.plainTakesCredentials = mayGiveCredentials(false, loopback);
    body = answers.answer(
        request.get(), caller, view,
        [this](const IppChange& change) { applyChange(change); });
  } catch (const std::exception& e) {
    note(std::string("ipp: cannot answer: ") + e.what());
    IppMessage response = newResponse(request.get());
    ippSetStatusCode(response.get(), IPP_STATUS_ERROR_INTERNAL);
    body = encodeIpp(response.get());
  }
  return respondIpp(http, body, more);
}

}  // namespace varn::sorvhost::ipp
