// SPDX-License-Identifier: MIT
#include "plan/read_ahead.h"

#include <algorithm>
#include <utility>

#include "text/text_streams.h"

namespace haufzahl {

bool read_prefix(const byte_source& source, std::string& prefix, std::size_t limit) {
  // Sized in full first, as fill_text() writes straight into the string's bytes; the later resize
  // cuts it to what came.
  prefix.resize(limit);
  bool ended = false;
  const std::size_t filled = fill_text(
      [&](char* dst, std::size_t size, std::size_t /*done*/) { return source(dst, size); },
      prefix.data(), limit, true, ended);
  prefix.resize(filled);
  return ended;
}

byte_source prefixed(std::string prefix, byte_source rest) {
  return [prefix = std::move(prefix), rest = std::move(rest), offset = std::size_t{0}](
             char* dst, std::size_t size) mutable -> std::size_t {
    if (offset < prefix.size()) {
      // With a prefix of 10 bytes, calls for 4 give 4, 4 and 2: the last stays short and leaves
      // `rest` unread.
      const std::size_t n = std::min(size, prefix.size() - offset);
      prefix.copy(dst, n, offset);
      offset += n;
      if (offset == prefix.size()) {
        std::string().swap(prefix);  // handed out: its memory goes back
        offset = 0;
      }
      return n;
    }
    // count_descriptor() passes an empty `rest` when the source ended within the prefix; 0 then
    // marks the end.
    return rest ? rest(dst, size) : 0;
  };
}

}  // namespace haufzahl
