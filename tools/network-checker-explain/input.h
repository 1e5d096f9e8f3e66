// Reading a file a customer sent, never more than an explanation needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace nce {

struct Input {
  std::string text;
  bool cut = false;  // there was more than `limit` bytes
};

// Reads at most `limit` bytes of `path` ("-": standard input). Refuses what is not a regular
// file, a pipe or a terminal (a directory, a device) and never waits on a FIFO without a writer.
nc::Expected<Input> readBounded(std::string_view path, std::size_t limit);

}  // namespace nce
