#pragma once
// An owned file descriptor, closed when it goes out of scope.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quiravo {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers the close's errno (0 when it succeeded): a write
  // error can first show at close.
  int close_now() {
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace quiravo
