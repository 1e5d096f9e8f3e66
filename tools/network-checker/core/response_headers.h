// Reading the header lines of HTTP responses as libcurl hands them over, one line at a time:
// which block is a redirect to follow, and which is the final answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nc {

class ResponseHeaders {
 public:
  enum class Block {
    kOpen,           // the block goes on
    kInformational,  // a 1xx block ended; the real answer follows
    kRedirect,       // a 301, 302, 303, 307 or 308 block with a Location ended: location()
                     // is where it leads
    kFinal,          // any other block ended: the answer
  };

  // One header line, with its line end. A status line ("HTTP/...") starts a new block; the
  // empty line ends it.
  Block feed(std::string_view line);

  // The current block's status code (0 until its status line has a number; at most 999).
  long status() const { return status_; }
  // The Location of the current redirect block as libcurl reads it: the first Location line whose
  // value is not blank, without the white space around it (blank, tab, line ends, vertical tab
  // and form feed). Later Location lines of the block do not count.
  const std::optional<std::string>& location() const { return location_; }

 private:
  long status_ = 0;
  std::optional<std::string> location_;
};

}  // namespace nc
