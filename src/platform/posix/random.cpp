/*
 * Fills a buffer of the requested length from getrandom, retrying after EINTR and continuing after
 * short reads. Each byte then becomes two lower-case hex digits, high nibble first, so 0xa7 gives
 * "a7".
 */
#include "platform/posix/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/platform.hpp"

namespace zorvin::platform::posix {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot draw random bytes: " + os_error_text(errno));
    }
    // getrandom may return fewer bytes than asked, so the loop resumes at the new offset.
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : buf) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xf]);
  }
  return out;
}

}  // namespace zorvin::platform::posix
