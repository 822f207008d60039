// Reading the deployment descriptor.
#include "services/wsd/wsd_descriptor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "services/wsd/wsd_xml.h"
#include "varn/regular_file.h"

namespace varn::sorvhost::wsd {

namespace {

constexpr const char* kServletClass = "varn.wsd.DiscoveryEndpoint";
constexpr const char* kUrlPattern = "/wsd/*";

// The root's own namespace, or none: a descriptor may be in the servlet
// schema's namespace or in none.
const char* nsOf(const xmlNode* node) {
  return node->ns && node->ns->href
             ? reinterpret_cast<const char*>(node->ns->href)
             : nullptr;
}

// A null `ns` matches only an element that has no namespace itself, so a descriptor without one
// does not take in elements that carry one.
bool sameNs(const xmlNode* node, const char* ns) {
  const char* own = nsOf(node);
  return ns ? own && std::strcmp(own, ns) == 0 : own == nullptr;
}

bool fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// Compares the nanoseconds too, so two changes within the same second can still be told apart.
bool equal(timespec a, timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool mapsDiscovery(const std::string& xml, std::string* why) {
  std::string reason;
  XmlDoc doc = parseXml(xml, kMaxDescriptorBytes, &reason);
  if (!doc) {
    if (why) *why = "not a readable descriptor: " + reason;
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!isElement(root, nullptr, "web-app")) {
    return fail(why, "its root element is not web-app");
  }
  const char* ns = nsOf(root);
  std::set<std::string> servlets;
  // URL patterns by servlet name, joined with `servlets` only after the loop, since a
  // servlet-mapping may stand before the servlet it names. One name may gather patterns from
  // several mappings.
  std::map<std::string, std::set<std::string>> patterns;
  for (const xmlNode* n = root->children; n; n = n->next) {
    // Children outside the root's namespace are passed over, not treated as errors.
    if (n->type != XML_ELEMENT_NODE || !sameNs(n, ns)) continue;
    const xmlNode* name = childElement(n, nullptr, "servlet-name");
    if (!name || !sameNs(name, ns)) continue;
    if (isElement(n, nullptr, "servlet")) {
      const xmlNode* cls = childElement(n, nullptr, "servlet-class");
      if (cls && sameNs(cls, ns) && elementText(cls) == kServletClass) {
        servlets.insert(elementText(name));
      }
    } else if (isElement(n, nullptr, "servlet-mapping")) {
      for (const xmlNode* p = n->children; p; p = p->next) {
        if (isElement(p, nullptr, "url-pattern") && sameNs(p, ns)) {
          patterns[elementText(name)].insert(elementText(p));
        }
      }
    }
  }
  for (const std::string& servlet : servlets) {
    const auto found = patterns.find(servlet);
    if (found != patterns.end() && found->second.count(kUrlPattern)) {
      return true;
    }
  }
  return fail(why, "it maps no discovery servlet");
}

bool DescriptorWatch::mapped(std::string& problem) {
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0) {
    // Forgets the last reading, so a file that comes back is read again even if its status is the
    // same as before.
    seen_ = false;
    mapped_ = false;
    problem = errno == ENOENT ? path_.string() + " is missing"
                              : "cannot read " + path_.string() + ": " +
                                    std::strerror(errno);
    return false;
  }
  // Device and inode show a file renamed over the path, size and times one edited in place. While
  // all of them match, the last answer and its problem are given again without opening the file.
  if (seen_ && info.st_dev == dev_ && info.st_ino == ino_ &&
      info.st_size == size_ && equal(info.st_mtim, mtime_) &&
      equal(info.st_ctim, ctime_)) {
    problem = problem_;
    return mapped_;
  }
  std::string text;
  std::string why;
  try {
    if (!varn::file::readRegularFile(path_.string(), kMaxDescriptorBytes,
                                     text)) {
      why = path_.string() + " is missing";
    } else if (!mapsDiscovery(text, &why)) {
      why = path_.string() + ": " + why;
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  // Failures are kept as well, so a bad descriptor is not parsed again until its status changes.
  // The status kept was taken before the read: a change made during the read shows up as a
  // difference at the next call, which reads again.
  seen_ = true;
  dev_ = info.st_dev;
  ino_ = info.st_ino;
  size_ = info.st_size;
  mtime_ = info.st_mtim;
  ctime_ = info.st_ctim;
  // Every path above that fails leaves a reason in `why`, so an empty one means the servlet is
  // mapped.
  mapped_ = why.empty();
  problem_ = why;
  problem = why;
  return mapped_;
}

}  // namespace varn::sorvhost::wsd
