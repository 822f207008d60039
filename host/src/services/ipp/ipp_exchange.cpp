// One HTTP request and its answer, on the connection's thread: the head
// read within its bounds (http_reader.h), the IPP message decoded from the
// body within the request's bounds, the credentials checked, and the
// answer written in one piece.
//
// What closes the connection after the answer (and says so in it,
// "Connection: close"): the client's asking, an answer that refuses the
// request, a body left unread (document data), and a head with both
// Content-Length and Transfer-Encoding.
#include <cups/http.h>
#include <strings.h>

#include <cstring>
#include <ctime>

#include "services/ipp/ipp_auth.h"
#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_server_impl.h"

namespace varn::sorvhost::ipp {

namespace {

constexpr const char* kRealm = "Basic realm=\"sorv printer\"";

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// Writes one answer with a Content-Length body; true when it went out and
// the connection is kept.
bool answer(Connection& c, ConnectionStream& stream, int status,
            const HttpHead* request, const char* type, const std::string& body,
            bool keep) {
  char date[64];
  httpGetDateString2(std::time(nullptr), date, sizeof date);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    reason(status) + "\r\nDate: " + date + "\r\n";
  if (!keep) {
    out += "Connection: close\r\n";
  } else if (request != nullptr && request->minorVersion == 0) {
    out += "Connection: keep-alive\r\n";
  }
  if (status == 401) out += std::string("WWW-Authenticate: ") + kRealm + "\r\n";
  if (type != nullptr) out += std::string("Content-Type: ") + type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // A HEAD answer tells the length alone.
  if (request == nullptr || request->method != "HEAD") out += body;
  // From here the connection waits on its client again (to take the
  // answer, then to send the next request): a client that does not read
  // is cut at the request time, and gives way to a new one.
  c.receiving();
  return stream.send(out.data(), out.size()) && keep;
}

bool refuse(Connection& c, ConnectionStream& stream, int status,
            const HttpHead* request = nullptr) {
  answer(c, stream, status, request, nullptr, "", false);
  return false;
}

// The path of an origin-form target, or of an absolute-form one
// ("http://host:port/ipp/print"), without its query.
std::string pathOf(const std::string& target) {
  std::string path = target;
  const std::size_t scheme = path.find("://");
  if (path.front() != '/' && scheme != std::string::npos) {
    const std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path.substr(0, path.find('?'));
}

}  // namespace

LoginOutcome IppServer::Impl::credentialsMatch(const char* authorization,
                                               const std::string& peer) {
  // The stored key is copied under the lock and the password's key
  // derived outside it, so that a flood of logins holds up no one else.
  Secret storedKey;
  {
    std::lock_guard<std::mutex> lock(mutex);
    storedKey.text() = settings.adminKey.text();
  }
  return logins->check(authorization, storedKey.text(), peer);
}

bool IppServer::Impl::exchangeOne(Connection& c, ConnectionStream& stream,
                                  HttpReader& reader, const std::string& host) {
  HttpHead head;
  switch (reader.readHead(head)) {
    case HttpHeadStatus::ok:
      break;
    case HttpHeadStatus::closed:
    case HttpHeadStatus::broken:
      return false;
    case HttpHeadStatus::badRequest:
      return refuse(c, stream, 400);
    case HttpHeadStatus::tooLarge:
      return refuse(c, stream, 431);
    case HttpHeadStatus::badVersion:
      return refuse(c, stream, 505);
    case HttpHeadStatus::notImplemented:
      return refuse(c, stream, 501);
  }
  const bool keep = head.keepAlive;
  const std::string path = pathOf(head.target);
  const bool post = head.method == "POST";
  if (path != kPrinterPath && !(!post && path == "/")) {
    c.answering();
    return answer(c, stream, 404, &head, nullptr, "",
                  keep && reader.atBodyEnd());
  }
  if (!post) {
    if (head.method != "GET" && head.method != "HEAD") {
      return refuse(c, stream, 501, &head);
    }
    const bool more = keep && reader.atBodyEnd();
    c.answering();
    return answer(c, stream, 200, &head, "text/plain; charset=utf-8",
                  statusPage(), more);
  }
  const std::optional<std::string> type = head.field("content-type");
  if (!type || ::strncasecmp(type->c_str(), "application/ipp", 15) != 0) {
    return refuse(c, stream, 415, &head);
  }
  if (head.expectContinue && head.minorVersion >= 1) {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!stream.send(kContinue, sizeof kContinue - 1)) return false;
  }
  const IppReader read = [&reader](unsigned char* buffer, size_t size) {
    return reader.readBody(buffer, size);
  };
  IppDecodeError error;
  IppMessage request = decodeIpp(read, config.limits, error);
  if (!request) {
    return refuse(
        c, stream,
        error == IppDecodeError::malformed || reader.malformed() ? 400 : 413,
        &head);
  }
  // The body is read through its end (a chunked one through its last
  // chunk) before the answer; document data after the message is not
  // read, and the connection closes after the answer.
  const bool ended = reader.atBodyEnd();
  if (reader.malformed()) return refuse(c, stream, 400, &head);
  const bool more = keep && ended;
  c.answering();

  IppCaller caller;
  caller.peer = c.peer;
  if (needsCredentials(request.get())) {
    if (!mayGiveCredentials(stream.encrypted(), c.loopback)) {
      IppMessage response = newResponse(request.get());
      ippSetStatusCode(response.get(), IPP_STATUS_ERROR_FORBIDDEN);
      ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT,
                   "status-message", nullptr,
                   "credentials are taken only over ipps or from loopback");
      return answer(c, stream, 200, &head, "application/ipp",
                    encodeIpp(response.get()), more);
    }
    const std::optional<std::string> authorization =
        head.field("authorization");
    if (credentialsMatch(authorization ? authorization->c_str() : nullptr,
                         c.peer) != LoginOutcome::good) {
      return answer(c, stream, 401, &head, nullptr, "", more);
    }
    caller.authenticated = true;
  }
  std::string body;
  try {
    IppPrinterView view = viewFor(host, stream.encrypted());
    view.plainTakesCredentials = mayGiveCredentials(false, c.loopback);
    body = answers.answer(
        request.get(), caller, view,
        [this](const IppChange& change) { applyChange(change); });
  } catch (const std::exception& e) {
    clientNotes->event(ClientNotes::notAnswered,
                       std::string("ipp: cannot answer: ") + e.what());
    IppMessage response = newResponse(request.get());
    ippSetStatusCode(response.get(), IPP_STATUS_ERROR_INTERNAL);
    body = encodeIpp(response.get());
  }
  if (body.empty()) return refuse(c, stream, 400, &head);
  return answer(c, stream, 200, &head, "application/ipp", body, more);
}

}  // namespace varn::sorvhost::ipp
