// SPDX-License-Identifier: MIT
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>

#include "platform.h"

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
  if (type != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION about{};
  if (::GetFileInformationByHandle(handle, &about) == 0) {
    return false;
  }
  const bool directory = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.kind = directory ? file_kind::directory : file_kind::regular;
  info.is_identified = true;
  info.volume = about.dwVolumeSerialNumber;
  info.file = joined(about.nFileIndexHigh, about.nFileIndexLow);
  info.size = joined(about.nFileSizeHigh, about.nFileSizeLow);
  const std::uint64_t written =
      joined(about.ftLastWriteTime.dwHighDateTime, about.ftLastWriteTime.dwLowDateTime);
  info.modified_seconds = static_cast<std::int64_t>(written / ticks_per_second);
  info.modified_fraction = static_cast<std::int64_t>(written % ticks_per_second);
  return true;
}

// The C library's checks of a call's arguments end the process by default;
// with this handler the call fails with EBADF or EINVAL instead, as it
// does on POSIX, so that a closed standard stream is a failed write.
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

int open_for_reading(const char* path) {
  return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT | _O_SEQUENTIAL);
}

int open_for_writing(const char* path) {
  return ::_open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool empty_file(int fd) { return ::_chsize(fd, 0) == 0; }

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
  const HANDLE handle =
      ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
