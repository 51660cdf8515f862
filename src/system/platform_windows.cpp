// SPDX-License-Identifier: MIT
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <ntsecapi.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "system/platform.h"

#if defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__)
// The stack protector's guard, defined by the compiler's runtime (libssp).
extern "C" void* __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier)
#endif

namespace haufzahl::platform {

namespace {

// The most one call of the C library's _read() and _write(), which count
// in an unsigned int, or of ReadFile(), which counts in a DWORD, moves.
constexpr std::size_t most_per_call = std::size_t{1} << 30U;

constexpr std::uint64_t ticks_per_second = 10000000;  // FILETIME counts 100 ns

unsigned int cut(std::size_t size) {
  return static_cast<unsigned int>(std::min(size, most_per_call));
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::uint64_t joined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32U) | low; }

void set_modified(file_info& info, std::uint64_t written) {
  info.modified_seconds = static_cast<std::int64_t>(written / ticks_per_second);
  info.modified_fraction = static_cast<std::int64_t>(written % ticks_per_second);
}

// wine cannot tell the volume of a file that a Linux shell opened for it,
// as standard output redirected to a file: GetFileInformationByHandle()
// fails there. Its file index (the low 64 bits of the file id, as NTFS
// has them), size and last write can still be asked, and same_file()
// compares those.
bool describe_without_volume(HANDLE handle, file_info& info) {
  FILE_ID_INFO id{};
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) == 0 ||
      ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0 ||
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    return false;
  }
  info.kind = standard.Directory != 0 ? file_kind::directory : file_kind::regular;
  info.is_identified = true;
  info.volume_known = false;
  std::memcpy(&info.file, id.FileId.Identifier, sizeof info.file);
  info.size = static_cast<std::uint64_t>(std::max<LONGLONG>(standard.EndOfFile.QuadPart, 0));
  set_modified(info, static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart));
  return true;
}

bool describe_disk_file(HANDLE handle, file_info& info) {
  BY_HANDLE_FILE_INFORMATION about{};
  if (::GetFileInformationByHandle(handle, &about) == 0) {
    return describe_without_volume(handle, info);
  }
  const bool directory = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.kind = directory ? file_kind::directory : file_kind::regular;
  info.is_identified = true;
  info.volume = about.dwVolumeSerialNumber;
  info.file = joined(about.nFileIndexHigh, about.nFileIndexLow);
  info.size = joined(about.nFileSizeHigh, about.nFileSizeLow);
  set_modified(info,
               joined(about.ftLastWriteTime.dwHighDateTime, about.ftLastWriteTime.dwLowDateTime));
  return true;
}

// A pipe or a console has no file index: such handles are never one file.
bool describe_handle(HANDLE handle, file_info& info) {
  info = file_info{};
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_PIPE) {
    info.kind = file_kind::fifo;
    return true;
  }
  if (type == FILE_TYPE_CHAR) {
    return true;
  }
  return type == FILE_TYPE_DISK && describe_disk_file(handle, info);
}

void append_utf8(std::string& bytes, char32_t c) {
  const auto byte = [&bytes](char32_t value) { bytes.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6U));
    byte(0x80 | (c & 0x3FU));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12U));
    byte(0x80 | ((c >> 6U) & 0x3FU));
    byte(0x80 | (c & 0x3FU));
  } else {
    byte(0xF0 | (c >> 18U));
    byte(0x80 | ((c >> 12U) & 0x3FU));
    byte(0x80 | ((c >> 6U) & 0x3FU));
    byte(0x80 | (c & 0x3FU));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

// UTF-8 of a name as Windows holds it, UTF-16 that may have a lone
// surrogate: that one is written as any other number below 0x10000, three
// bytes that are no UTF-8, so that utf16_of() refuses the name instead of
// mistaking it for another one (WideCharToMultiByte() would write U+FFFD,
// the name of another file).
std::string utf8_of(std::wstring_view name) {
  std::string bytes;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (is_high_surrogate(c) && i + 1 < name.size() && is_low_surrogate(name[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10U) + (name[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(bytes, c);
  }
  return bytes;
}

// The UTF-16 of the UTF-8 `text`; none where it is no UTF-8.
std::optional<std::wstring> utf16_of(const char* text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size) != size) {
    return std::nullopt;
  }
  wide.pop_back();  // the terminating NUL
  return wide;
}

// A name whose full path has MAX_PATH characters or more is too long for
// the wide calls, unless it is that full path behind the prefix \\?\,
// which passes it on as it is: GetFullPathNameW() makes it, with
// backslashes and without "." and "..", as that prefix needs.
std::wstring without_length_limit(const std::wstring& name) {
  const std::wstring_view verbatim = L"\\\\?\\";
  if (name.starts_with(verbatim)) {
    return name;
  }
  const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD got = size == 0 ? 0 : ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size || got < MAX_PATH || full.starts_with(L"\\\\.\\")) {
    return name;  // short enough, or a device
  }
  full.resize(got);
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  }
  return std::wstring(verbatim) + full;
}

// The name that the wide file calls take for the path `path`, one of
// arguments(); none where `path` is no UTF-8.
std::optional<std::wstring> file_name(const char* path) {
  std::optional<std::wstring> name = utf16_of(path);
  if (name) {
    *name = without_length_limit(*name);
  }
  return name;
}

// The C library's checks of a call's arguments end the process by default;
// with this handler the call fails with EBADF or EINVAL instead, as it
// does on POSIX, so that a closed standard stream is a failed write.
#if defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__)
// The stack protector's guard, which the compiler's runtime (libssp) seeds
// in a constructor of its own with CryptGenRandom(), unless it is set
// already. That call loads the system's cryptographic providers at every
// start; under wine they start GnuTLS, which now and then fails and ends
// the process before main(). RtlGenRandom() gives the guard the system's
// randomness without them, in a constructor that runs before libssp's.
[[gnu::constructor(101)]] void seed_stack_guard() {
  static_cast<void>(::RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard));
}
#endif

void return_from_the_call(const wchar_t* /*expression*/, const wchar_t* /*function*/,
                          const wchar_t* /*file*/, unsigned int /*line*/,
                          std::uintptr_t /*reserved*/) {}

}  // namespace

void prepare_process() {
  static_cast<void>(::_set_invalid_parameter_handler(return_from_the_call));
  // Windows has no SIGPIPE or SIGXFSZ: a reader gone away and a full disk
  // already show as failed writes.
  for (const int fd : {standard_input, standard_output, standard_error}) {
    if (!is_closed(fd)) {
      static_cast<void>(::_setmode(fd, _O_BINARY));
    }
  }
}

bool is_closed(int fd) {
  // A stream the process started without has no handle, or the C library's
  // mark for none (-2).
  const intptr_t handle = ::_get_osfhandle(fd);
  return handle == -1 || handle == -2;
}

bool open_null_device_as(int fd) {
  // The C library keeps a standard stream that has no handle as a number
  // in use, so the device is opened on another one and moved there.
  const int null = ::_open("NUL", (fd == standard_input ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
  if (null < 0 || null == fd) {
    return null == fd;
  }
  const bool moved = ::_dup2(null, fd) == 0;
  ::_close(null);
  return moved;
}

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
  // CommandLineToArgvW() fails only where memory runs out.
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    throw std::bad_alloc();
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(utf8_of(wide[i]));
  }
  ::LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

std::string console_name(const char* path) {
  const std::optional<std::wstring> name = utf16_of(path);
  if (!name || std::any_of(name->begin(), name->end(), [](wchar_t c) { return c > 0xFF; })) {
    return path;
  }
  // Every character's number is its byte in ISO 8859-1.
  return {name->begin(), name->end()};
}

int open_for_reading(const char* path) {
  const std::optional<std::wstring> name = file_name(path);
  return name ? ::_wopen(name->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT | _O_SEQUENTIAL) : -1;
}

int open_for_writing(const char* path) {
  const std::optional<std::wstring> name = file_name(path);
  return name ? ::_wopen(name->c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE)
              : -1;
}

bool truncate(int fd) { return ::_chsize(fd, 0) == 0; }

bool close(int fd) { return ::_close(fd) == 0; }

std::ptrdiff_t read(int fd, void* dst, std::size_t size) { return ::_read(fd, dst, cut(size)); }

std::ptrdiff_t read_at(int fd, void* dst, std::size_t size, std::uint64_t offset) {
  // ReadFile() at an offset that the call carries, so that threads can read
  // one file at once without sharing a file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
  DWORD got = 0;
  if (::ReadFile(handle_of(fd), dst, cut(size), &got, &at) == 0) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    errno = EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write(int fd, const void* src, std::size_t size) {
  return ::_write(fd, src, cut(size));
}

bool describe(int fd, file_info& info) {
  const HANDLE handle = handle_of(fd);
  return handle != INVALID_HANDLE_VALUE && describe_handle(handle, info);
}

bool describe_path(const char* path, file_info& info) {
  // Opened for no access at all, only to ask what it is; directories need
  // backup semantics to be opened.
  const std::optional<std::wstring> name = file_name(path);
  if (!name) {
    return false;
  }
  const HANDLE handle =
      ::CreateFileW(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool described = describe_handle(handle, info);
  ::CloseHandle(handle);
  return described;
}

std::size_t usable_cpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0 || process == 0) {
    return 1;
  }
  return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
}

// The threads are left where the Windows scheduler puts them: moving them
// apart was measured against the Linux scheduler only, and a thread's own
// CPUs cannot be read here without setting them.
std::vector<int> thread_cpus() { return {}; }

int current_cpu() { return -1; }

bool run_thread_on(const std::vector<int>& /*cpus*/) { return false; }

void* allocate_page_aligned(std::size_t size) {
  // A block of _aligned_malloc() can be neither freed with free() nor grown
  // with realloc(), and the speed that the alignment buys is Linux's way
  // of copying into pages: a plain block it is.
  return std::malloc(size);
}

void advise_huge_pages(void* /*bytes*/, std::size_t /*size*/) {
  // Windows gives large pages only to VirtualAlloc() with a privilege that
  // a plain user lacks, never to blocks of the heap.
}

void share_one_heap() {
  // Windows's heap is one for the whole process already.
}

void keep_buffers_in_heap(std::size_t /*below*/) {
  // Windows's heap has no such setting.
}

const void* module_symbol(const char* /*path*/, const char* /*name*/) {
  // The Windows tool is one static file: its parallel engine is linked in.
  return nullptr;
}

}  // namespace haufzahl::platform
