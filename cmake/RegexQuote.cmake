# SPDX-License-Identifier: MIT
# haufzahl_regex_quote(<out> <text>): <text> as a regular expression that
# matches just itself, for a path in MATCHES or a CPack ignore pattern (a
# checkout under `c++` or `x (1)` is a path like any other).
function(haufzahl_regex_quote out text)
  string(REGEX REPLACE "([][+.*()^$?|{}\\\\])" "\\\\\\1" quoted "${text}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()
