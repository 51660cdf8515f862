# SPDX-License-Identifier: MIT
# The same job in awk, as a user would script it: one record per run of
# lines with an equal third field. Byte-identical to haufzahl's output for
# sources of well-formed lines (three fields, double-TAB separators).
BEGIN { FS = "\t" }
{ sub(/\r$/, "") }
NR == 1 || $5 != key {
    if (NR > 1) printf "%s\t\t%s\t\t(%04d) %s\r\n", first, second, count, key
    first = $1; second = $3; key = $5; count = 0
}
{ count++ }
END { if (NR > 0) printf "%s\t\t%s\t\t(%04d) %s\r\n", first, second, count, key }
