#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

// Writes all of `bytes` to `fd`, past short writes and interruptions: 0, or the errno of the write
// that failed.
inline int WriteWhole(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) return errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  return 0;
}
