// SPDX-License-Identifier: MIT
// A byte-at-a-time model of the whole tool, written straight from its rules
// and kept slow and plain on purpose: the fast code is checked against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace haufzahl::model {

// What a DOS text-mode stream delivers: CR LF becomes LF, input ends at 0x1A.
inline std::string text_mode_read(std::string_view raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char byte = raw[i];
    if (byte == '\x1a') {
      break;
    }
    if (byte == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      continue;
    }
    text += byte;
  }
  return text;
}

// Lines with their LF; a last line without one gets one.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char byte : text) {
    line += byte;
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) {
    lines.push_back(line + '\n');
  }
  return lines;
}

// The field cut: up to a TAB or the end of the line, then two bytes skipped.
inline std::string cut_field(const std::string& line, std::int64_t& pos) {
  std::string field;
  while (pos < static_cast<std::int64_t>(line.size()) &&
         line[static_cast<std::size_t>(pos)] != '\t') {
    field += line[static_cast<std::size_t>(pos)];
    ++pos;
  }
  pos += 2;
  return field;
}

inline std::string strip_line_feed(std::string piece) {
  if (!piece.empty() && piece.back() == '\n') {
    piece.pop_back();
  }
  return piece;
}

inline std::string count_text(std::int64_t n) {
  std::string digits = std::to_string(n);
  while (digits.size() < 4) {
    digits.insert(digits.begin(), '0');
  }
  return digits;
}

// Every LF written as CR LF.
inline std::string text_mode_write(const std::string& text) {
  std::string raw;
  for (const char byte : text) {
    if (byte == '\n') {
      raw += '\r';
    }
    raw += byte;
  }
  return raw;
}

// The bytes the tool writes to its target for the source bytes `raw`.
inline std::string haufzahl_output(std::string_view raw) {
  std::string records;
  std::int64_t count = 0;
  std::string first;
  std::string second;
  std::string key;
  const auto close_run = [&] {
    records += strip_line_feed(first) + "\t\t" + strip_line_feed(second) + "\t\t(" +
               count_text(count) + ") " + strip_line_feed(key) + "\n";
  };
  for (const std::string& line : split_lines(text_mode_read(raw))) {
    std::int64_t pos = 0;
    std::string line_first = cut_field(line, pos);
    std::string line_second = cut_field(line, pos);
    std::string line_key = cut_field(line, pos);
    if (count > 0 && line_key == key) {
      ++count;
      continue;
    }
    if (count > 0) {
      close_run();
    }
    first = line_first;
    second = line_second;
    key = line_key;
    count = 1;
  }
  if (count > 0) {
    close_run();
  }
  return text_mode_write(records);
}

}  // namespace haufzahl::model
