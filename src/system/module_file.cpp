// SPDX-License-Identifier: MIT
#include "system/module_file.h"

#include <elf.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace haufzahl::module_file {

namespace {

// Whether `length` bytes at `offset` lie within a file of `size` bytes.
bool lies_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// `count` objects of type `T` read from `fd` at `offset`, where they lie
// within its first `size` bytes; nullopt where they do not or the file
// ends before them.
template <class T>
std::optional<std::vector<T>> read_array(int fd, std::uint64_t size, std::uint64_t offset,
                                         std::uint64_t count) {
  if (count > size / sizeof(T) || !lies_within(offset, count * sizeof(T), size)) {
    return std::nullopt;
  }
  std::vector<T> items(count);
  auto* const bytes = reinterpret_cast<char*>(items.data());
  const std::size_t wanted = items.size() * sizeof(T);
  for (std::size_t done = 0; done < wanted;) {
    const ssize_t got = ::pread(fd, bytes + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    done += static_cast<std::size_t>(got);
  }
  return items;
}

// Whether `header` opens a 64-bit ELF shared object of the class, byte
// order and machine of `own`, the program's header, whose tables have the
// entries this build knows. The program runs, so its byte order is the
// build's own, in which the fields are read.
bool is_shared_object_like(const Elf64_Ehdr& header, const Elf64_Ehdr& own) {
  return std::memcmp(own.e_ident, ELFMAG, SELFMAG) == 0 && own.e_ident[EI_CLASS] == ELFCLASS64 &&
         std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == own.e_ident[EI_CLASS] &&
         header.e_ident[EI_DATA] == own.e_ident[EI_DATA] &&
         header.e_ident[EI_VERSION] == EV_CURRENT && header.e_version == EV_CURRENT &&
         header.e_machine == own.e_machine && header.e_type == ET_DYN &&
         header.e_phentsize == sizeof(Elf64_Phdr) && header.e_shentsize == sizeof(Elf64_Shdr) &&
         header.e_phnum > 0 && header.e_phnum != PN_XNUM && header.e_shnum > 0;
}

// Whether the dynamic symbol table of the module `fd`, of `size` bytes,
// with the section headers `sections`, defines the global or weak symbol
// `name`, as the loader would find it.
bool defines(int fd, std::uint64_t size, const std::vector<Elf64_Shdr>& sections,
             std::string_view name) {
  const auto symbols = std::find_if(sections.begin(), sections.end(),
                                    [](const Elf64_Shdr& s) { return s.sh_type == SHT_DYNSYM; });
  if (symbols == sections.end() || symbols->sh_entsize != sizeof(Elf64_Sym) ||
      symbols->sh_link >= sections.size() || sections[symbols->sh_link].sh_type != SHT_STRTAB) {
    return false;
  }
  const Elf64_Shdr& strings = sections[symbols->sh_link];
  const auto table =
      read_array<Elf64_Sym>(fd, size, symbols->sh_offset, symbols->sh_size / sizeof(Elf64_Sym));
  const auto text = read_array<char>(fd, size, strings.sh_offset, strings.sh_size);
  if (!table || !text) {
    return false;
  }
  const std::string_view names(text->data(), text->size());
  return std::any_of(table->begin(), table->end(), [&](const Elf64_Sym& symbol) {
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    const std::size_t end = std::size_t{symbol.st_name} + name.size();
    return symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
           end < names.size() && names.substr(symbol.st_name, name.size()) == name &&
           names[end] == '\0';
  });
}

// The little-endian number of `width` bytes at `at` of `bytes`.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8U | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// What fgetxattr() or lgetxattr() give for the access ACL through `get`,
// called with a buffer and its size (none to ask the size).
template <class Get>
std::optional<std::string> attribute_value(const Get& get) {
  const ssize_t size = get(nullptr, 0);
  if (size < 0) {
    if (errno == ENODATA || errno == ENOTSUP) {
      return std::string();
    }
    return std::nullopt;
  }
  std::string value(static_cast<std::size_t>(size), '\0');
  // A value that grew in between fails with ERANGE; one that shrank is
  // given as it is now.
  const ssize_t got = get(value.data(), value.size());
  if (got < 0) {
    return std::nullopt;
  }
  value.resize(static_cast<std::size_t>(got));
  return value;
}

constexpr const char* access_acl_name = "system.posix_acl_access";

}  // namespace

bool is_whole_module_defining(int module, std::uint64_t size, int program, std::string_view name) {
  const auto own = read_array<Elf64_Ehdr>(program, std::numeric_limits<std::uint64_t>::max(), 0, 1);
  const auto header = read_array<Elf64_Ehdr>(module, size, 0, 1);
  if (!own || !header || !is_shared_object_like(header->front(), own->front())) {
    return false;
  }
  const Elf64_Ehdr& elf = header->front();
  const auto segments = read_array<Elf64_Phdr>(module, size, elf.e_phoff, elf.e_phnum);
  const auto sections = read_array<Elf64_Shdr>(module, size, elf.e_shoff, elf.e_shnum);
  const auto mapped_bytes_lie_within = [&](const Elf64_Phdr& segment) {
    return lies_within(segment.p_offset, segment.p_filesz, size);
  };
  return segments && sections &&
         std::all_of(segments->begin(), segments->end(), mapped_bytes_lie_within) &&
         defines(module, size, *sections, name);
}

std::optional<writers> acl_writers(std::string_view acl) {
  constexpr std::size_t header_size = sizeof(posix_acl_xattr_header);
  constexpr std::size_t entry_size = sizeof(posix_acl_xattr_entry);
  if (acl.size() < header_size || (acl.size() - header_size) % entry_size != 0 ||
      little_endian(acl, 0, 4) != POSIX_ACL_XATTR_VERSION) {
    return std::nullopt;
  }
  const auto tag = [&](std::size_t at) { return little_endian(acl, at, 2); };
  const auto may_write = [&](std::size_t at) {
    return (little_endian(acl, at + 2, 2) & ACL_WRITE) != 0;
  };
  // Without a mask, nothing is narrowed.
  bool mask_writes = true;
  for (std::size_t at = header_size; at < acl.size(); at += entry_size) {
    if (tag(at) == ACL_MASK) {
      mask_writes = may_write(at);
    }
  }
  writers found;
  for (std::size_t at = header_size; at < acl.size(); at += entry_size) {
    const bool writes = may_write(at) && mask_writes;
    const std::uint32_t id = little_endian(acl, at + 4, 4);
    switch (tag(at)) {
      case ACL_USER_OBJ:
      case ACL_MASK:
        break;
      case ACL_USER:
        if (writes) {
          found.users.push_back(id);
        }
        break;
      case ACL_GROUP_OBJ:
        found.owning_group = writes;
        break;
      case ACL_GROUP:
        if (writes) {
          found.groups.push_back(id);
        }
        break;
      case ACL_OTHER:
        found.others = may_write(at);
        break;
      default:
        return std::nullopt;
    }
  }
  return found;
}

std::optional<std::string> access_acl(int fd) {
  return attribute_value(
      [&](char* value, std::size_t size) { return ::fgetxattr(fd, access_acl_name, value, size); });
}

std::optional<std::string> access_acl(const std::string& path) {
  return attribute_value([&](char* value, std::size_t size) {
    return ::lgetxattr(path.c_str(), access_acl_name, value, size);
  });
}

}  // namespace haufzahl::module_file
