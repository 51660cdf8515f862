// SPDX-License-Identifier: MIT
// Seeded generator of benchmark sources: typical lines of three fields.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace haufzahl::bench {

struct source_shape {
  std::size_t bytes = 1U << 24U;  // about this much text
  double mean_run = 4.0;          // mean run length; 1 makes every key new
  bool crlf = false;
  std::uint32_t seed = 1;
};

// Lines like "4711\t\tMüller, Jürgen\t\tLager Nürnberg 17\n" in Latin-1.
inline std::string generate_source(const source_shape& shape) {
  static const char* const names[] = {"M\xfcller, J\xfcrgen", "Wei\xdf, Anna",
                                      "Gr\366\337e, Bernd",   "Schmidt, Eva",
                                      "K\xf6hler, Till",      "B\xe4r, Lena"};
  static const char* const places[] = {"Lager N\xfcrnberg", "Lager F\xfcrth", "B\344ckerei Au",
                                       "Lager Erlangen"};
  std::mt19937 random(shape.seed);
  std::geometric_distribution<int> extra_lines(1.0 / shape.mean_run);
  std::string source;
  source.reserve(shape.bytes + 128);
  std::uint64_t key = 0;
  while (source.size() < shape.bytes) {
    const int run = 1 + extra_lines(random);
    ++key;
    for (int i = 0; i < run && source.size() < shape.bytes; ++i) {
      source += std::to_string(1000 + random() % 9000);
      source += "\t\t";
      source += names[random() % std::size(names)];
      source += "\t\t";
      source += places[key % std::size(places)];
      source += ' ';
      source += std::to_string(key);
      source += shape.crlf ? "\r\n" : "\n";
    }
  }
  return source;
}

}  // namespace haufzahl::bench
