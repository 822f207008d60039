// The platform's MD5, behind one small interface.
#pragma once

#include <cstddef>

namespace varn::password::detail {

constexpr std::size_t kMd5Size = 16;

// An MD5 computation; each call of update() adds bytes.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // False once the crypto library has failed; later calls do nothing.
  bool ok() const { return ok_; }
  void update(const unsigned char* data, std::size_t size);
  // Writes the digest; false if any step failed.
  bool finish(unsigned char (&digest)[kMd5Size]);

 private:
  void* context_ = nullptr;
  bool ok_ = false;
};

// Overwrites memory in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace varn::password::detail
