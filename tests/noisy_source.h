// SPDX-License-Identifier: MIT
// Generated sources for the differential tests.
#pragma once

#include <random>
#include <string>

namespace haufzahl::testing {

// Inputs that are mostly well-formed lines with few distinct keys, so runs
// form, mixed with stray TABs, CRs, LFs, NULs, high bytes and rare 0x1A.
inline std::string noisy_source(std::mt19937& random) {
  static const std::string keys[] = {"k", "K", "k ", "", "\xe4\xf6", std::string("\0", 1)};
  static const std::string noise = std::string("\t\n\r\0\xff a", 7);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> key_pick(0, std::size(keys) - 1);
  std::uniform_int_distribution<std::size_t> noise_pick(0, noise.size() - 1);
  std::string source;
  const int lines = std::uniform_int_distribution<int>(0, 40)(random);
  for (int i = 0; i < lines; ++i) {
    const int kind = percent(random);
    if (kind < 60) {
      source += 'f';
      source += std::to_string(i);
      source += "\t\tg\t\t";
      source += keys[key_pick(random)];
      source += percent(random) < 30 ? "\r\n" : "\n";
    } else if (kind < 97) {
      const int length = std::uniform_int_distribution<int>(0, 12)(random);
      for (int j = 0; j < length; ++j) {
        source += noise[noise_pick(random)];
      }
    } else {
      source += '\x1a';
    }
  }
  return source;
}

}  // namespace haufzahl::testing
