// The update signature verifier: any public-key and signature files are decoded or refused, and a
// signature is checked against the bytes, never a crash. Input: key file, a NUL, signature file, a NUL,
// the signed bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t first = input.find('\0');
  if (first == std::string_view::npos) return 0;
  std::size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  auto key = vellora::update::decode_public_key(input.substr(0, first));
  auto signature = vellora::update::decode_signature(input.substr(first + 1, second - first - 1));
  if (!key || !signature) return 0;
  std::string_view body = input.substr(second + 1);
  int fd = memfd_create("signed", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (!body.empty()) (void)!write(fd, body.data(), body.size());
  lseek(fd, 0, SEEK_SET);
  (void)vellora::update::verify_file(fd, *key, *signature);
  close(fd);
  return 0;
}
