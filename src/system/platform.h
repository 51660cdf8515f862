// SPDX-License-Identifier: MIT
// The operating system's calls that a run makes, behind one interface with a
// POSIX side (platform_posix.cpp) and a Windows side (platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace haufzahl::platform {

// Files are the C library's descriptor numbers on both sides, so the
// standard streams are 0, 1 and 2 everywhere.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Makes what ends a run show as a failed write instead: the signals of a
// reader gone away and of a file size limit (SIGPIPE, SIGXFSZ) are ignored
// on POSIX, and Windows's standard streams pass bytes as they are, where
// text mode would put a CR before every LF that the console text holds.
void prepare_process();

// Whether the descriptor `fd` is closed, as a standard one may be when the
// process starts.
bool is_closed(int fd);

// Opens the null device (/dev/null, NUL) on the closed standard descriptor
// `fd`, for reading on standard input and for writing on the others; the
// standard descriptors below it must be open. False when that fails.
bool open_null_device_as(int fd);

// The program's arguments after its own name, each as the path that the
// calls here take: on POSIX argv's bytes as they are. On Windows they come
// from the wide command line, in UTF-8, and the calls open them with the
// wide file calls: argv holds them in the ANSI code page, into which
// Windows turns a character it lacks as a look-alike ("best fit"), so
// that αβ.txt would name aß.txt. A lone UTF-16 surrogate is written as
// the three bytes that its number would have, which no UTF-8 decoder
// takes: such a name fails to open rather than name another file.
std::vector<std::string> arguments(int argc, char** argv);

// The bytes in which a message shows the path `path`, one of arguments():
// on POSIX the path itself. On Windows ISO 8859-1, the console text's own
// encoding, where each character of the name is in it, and otherwise the
// name's UTF-8, which keeps every character (a '?' would hide which file
// was meant).
std::string console_name(const char* path);

// Opens `path` for reading from front to back; -1 when it cannot be opened.
// Descriptors are not inherited by programs started later, and Windows
// passes their bytes unchanged (binary mode).
int open_for_reading(const char* path);

// Opens `path` for writing, creating it when it is missing but not
// emptying it; -1 when it cannot be opened.
int open_for_writing(const char* path);

// Cuts the regular file `fd` to no bytes; false when that fails.
bool truncate(int fd);

// Closes `fd`; false when that fails, as a last delayed write may.
bool close(int fd);

// Like POSIX read(), pread() and write(): the bytes moved, 0 at the end of
// the input, or -1 with the cause in errno. Sizes beyond what one call can
// move are cut: the callers loop anyway.
std::ptrdiff_t read(int fd, void* dst, std::size_t size);
std::ptrdiff_t read_at(int fd, void* dst, std::size_t size, std::uint64_t offset);
std::ptrdiff_t write(int fd, const void* src, std::size_t size);

enum class file_kind { regular, directory, fifo, other };

// What tells two open files apart. On POSIX the device and inode; on
// Windows the volume's serial number and the file index, for files on a
// volume (a pipe or a console there has none, and is_identified is false).
// wine cannot tell the volume of a file that a Linux shell opened for it,
// as a standard stream: volume_known is false there.
struct file_info {
  file_kind kind = file_kind::other;
  bool is_identified = false;
  bool volume_known = true;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;              // regular files: 64-bit on both sides
  std::int64_t modified_seconds = 0;   // the last write
  std::int64_t modified_fraction = 0;  // nanoseconds on POSIX, 100 ns on Windows
};

// Describes the open file `fd`, or the file `path` names (following
// symbolic links); false when it cannot be asked.
bool describe(int fd, file_info& info);
bool describe_path(const char* path, file_info& info);

// Whether two descriptions are one file: the same volume and file. Where
// a volume is not known, the same file that also agrees in size and last
// write to the tick: the same file index on two volumes is rare, and with
// that, far rarer still; the wine case it serves is a console that would
// otherwise write its messages into the records.
inline bool same_file(const file_info& a, const file_info& b) {
  if (!a.is_identified || !b.is_identified || a.file != b.file) {
    return false;
  }
  if (a.volume_known && b.volume_known) {
    return a.volume == b.volume;
  }
  return a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_fraction == b.modified_fraction;
}

// The CPUs the process may run on: its affinity mask, at least 1.
std::size_t usable_cpus();

// The numbers of the CPUs the calling thread may run on, in increasing
// order; empty when they cannot be asked.
std::vector<int> thread_cpus();

// The CPU the calling thread runs on now, or -1 when that cannot be told.
int current_cpu();

// Lets the calling thread run on the CPUs `cpus` only, and moves it onto
// one of them at once when it runs elsewhere; false when that fails.
bool run_thread_on(const std::vector<int>& cpus);

// A block of at least `size` bytes from the C heap, so that std::free()
// releases it and std::realloc() grows it, starting on a page where the
// heap can give such a block; null when memory runs out.
void* allocate_page_aligned(std::size_t size);

// Tells the system that the `size` bytes at `bytes`, a block about to be
// filled at once, are better backed by huge pages; only a hint.
void advise_huge_pages(void* bytes, std::size_t size);

// Lets all threads allocate from one heap where the C library would give
// each its own, as glibc does with an arena of 64 MiB address space each.
void share_one_heap();

// From now on, for the rest of the process, serves every allocation of
// fewer than `below` bytes from the heap, where the C library would map
// each large one on a place of its own and unmap it when it is freed.
void keep_buffers_in_heap(std::size_t below);

// Loads the shared module at `path`, relative to the folder of the running
// program's own file as the system knows it (not as it was started), and
// returns the address of its symbol `name`, binding all of the module's
// symbols now. Null where there is no such file, it is no whole module of
// this system or lacks the symbol (both read before the loader is given
// the file), or it may not be trusted.
//
// The rule of trust, the one place it is written: whoever could plant
// another module could replace the program itself. So a module is loaded
// only where no one may write it who may not write the program's file
// too: a regular file that root or the program's owner owns, that others
// may not write, and a group only where that group may write the program
// as well. Every folder on the way is held to the same rule (a folder, not
// a link; others may write it only where it is sticky). An access ACL
// counts in place of the mode bits, whose group bits are then only its
// mask, and each user or group it lets write is held to the rule. The file
// is opened without following a link and without waiting for a writer,
// checked on the open descriptor and loaded from that very descriptor, so
// that it cannot be swapped in between. A module stays loaded.
// Windows links everything in and loads nothing: null there.
const void* module_symbol(const char* path, const char* name);

}  // namespace haufzahl::platform
