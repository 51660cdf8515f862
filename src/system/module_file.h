// SPDX-License-Identifier: MIT
// What the POSIX platform layer reads of a module's file, through its open
// descriptor, before it hands it to the loader: whether it is a whole
// shared object of the program's own kind that defines a symbol, and whom
// an access ACL lets write a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haufzahl::module_file {

// Whether the open file `module`, of `size` bytes, is a 64-bit ELF shared
// object of the class, byte order and machine of the open program file
// `program`, whose program headers, segments and section headers lie
// within its bytes (linkers put the section headers last, so a file cut
// anywhere lacks them), and whose dynamic symbol table defines the global
// or weak symbol `name`. Read with pread() alone, so that a file that is
// cut meanwhile makes a read come short instead of a page fault.
bool is_whole_module_defining(int module, std::uint64_t size, int program, std::string_view name);

// Who besides its owner may write a file.
struct writers {
  bool owning_group = false;
  bool others = false;
  std::vector<std::uint32_t> users;   // named in an ACL
  std::vector<std::uint32_t> groups;  // named in an ACL
};

// The writers that the access ACL `acl` grants, as the value of the
// attribute system.posix_acl_access holds it (a version, then entries of a
// tag, permissions and an id, all little-endian), each entry but the
// owner's and others' narrowed by the mask; nullopt where `acl` is not one.
std::optional<writers> acl_writers(std::string_view acl);

// The value of the access ACL of the open file `fd`, or of the file `path`
// names without following a link: empty where it has none, as on a file
// system without ACLs; nullopt where it cannot be read.
std::optional<std::string> access_acl(int fd);
std::optional<std::string> access_acl(const std::string& path);

}  // namespace haufzahl::module_file
