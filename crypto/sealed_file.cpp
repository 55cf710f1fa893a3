// SealFile: the plaintext read a chunk ahead so the last chunk is known when
// it is sealed, into a new file that only its owner can read.

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "crypto/age.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillo::crypto {
namespace {

#ifdef _WIN32

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string SystemError() {
  return "erro " + std::to_string(GetLastError());
}

// Windows handles move no text conversion: every byte goes as it is.
class Handle {
 public:
  static Handle ForReading(const std::string& path) {
    return Handle(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  }
  static Handle CreateNew(const std::string& path) {
    return Handle(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }
  // Bytes read, 0 at the end, -1 on failure.
  long long Read(std::uint8_t* buffer, std::size_t count) {
    DWORD done = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr)) return -1;
    return done;
  }
  bool WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      DWORD done = 0;
      if (!WriteFile(handle_, bytes, static_cast<DWORD>(count), &done, nullptr) || done == 0)
        return false;
      bytes += done;
      count -= done;
    }
    return true;
  }

 private:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  HANDLE handle_;
};

bool RemoveFile(const std::string& path) {
  return DeleteFileW(Wide(path).c_str()) != 0;
}

#else

std::string SystemError() {
  return std::strerror(errno);
}

class Handle {
 public:
  // Links are not followed: the run reads what is in the folder itself.
  static Handle ForReading(const std::string& path) {
    return Handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  }
  // A new file for its owner alone; an existing file or link in its place
  // makes this fail rather than be written through.
  static Handle CreateNew(const std::string& path) {
    return Handle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  Handle(Handle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  bool Valid() const { return fd_ >= 0; }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  long long Read(std::uint8_t* buffer, std::size_t count) {
    for (;;) {
      const ssize_t done = ::read(fd_, buffer, count);
      if (done >= 0 || errno != EINTR) return done;
    }
  }
  bool WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t done = ::write(fd_, bytes, count);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      bytes += done;
      count -= static_cast<std::size_t>(done);
    }
    return true;
  }

 private:
  explicit Handle(int fd) : fd_(fd) {}
  int fd_;
};

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

#endif

// Fills the buffer unless the file ends first: the count read, short only at
// the end of the file.
std::size_t ReadChunk(Handle& in, std::vector<std::uint8_t>& buffer, const std::string& path) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const long long done = in.Read(buffer.data() + filled, buffer.size() - filled);
    if (done < 0) throw SealError("não foi possível ler " + path + " (" + SystemError() + ")");
    if (done == 0) break;
    filled += static_cast<std::size_t>(done);
  }
  return filled;
}

std::int64_t SealStream(Handle& in, const std::string& plainPath, Handle& out,
                        const std::string& sealedPath, const AgeRecipient& recipient) {
  AgeSealer sealer(recipient);
  const auto writeFailed = [&] {
    return SealError("não foi possível gravar " + sealedPath + " (" + SystemError() + ")");
  };
  const std::string& prefix = sealer.Prefix();
  if (!out.WriteAll(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()))
    throw writeFailed();
  std::int64_t written = static_cast<std::int64_t>(prefix.size());

  std::vector<std::uint8_t> current(kAgeChunkSize);
  std::vector<std::uint8_t> next(kAgeChunkSize);
  std::vector<std::uint8_t> sealed(kAgeChunkSize + kAgeTagSize);
  std::size_t count = ReadChunk(in, current, plainPath);
  while (!sealer.Finished()) {
    // A full chunk is the last only when nothing follows it.
    std::size_t following = 0;
    bool last = count < kAgeChunkSize;
    if (!last) {
      following = ReadChunk(in, next, plainPath);
      last = following == 0;
    }
    const std::size_t size = sealer.Seal({current.data(), count}, last, sealed);
    if (!out.WriteAll(sealed.data(), size)) throw writeFailed();
    written += static_cast<std::int64_t>(size);
    current.swap(next);
    count = following;
  }
  // Plaintext stays in these buffers; they hold a customer's data.
  sodium_memzero(current.data(), current.size());
  sodium_memzero(next.data(), next.size());
  return written;
}

}  // namespace

std::int64_t SealFile(const std::string& plainPath, const std::string& sealedPath,
                      const AgeRecipient& recipient) {
  Handle in = Handle::ForReading(plainPath);
  if (!in.Valid())
    throw SealError("não foi possível abrir " + plainPath + " (" + SystemError() + ")");
  Handle out = Handle::CreateNew(sealedPath);
  if (!out.Valid())
    throw SealError("não foi possível criar " + sealedPath + " (" + SystemError() + ")");
  try {
    const std::int64_t written = SealStream(in, plainPath, out, sealedPath, recipient);
    if (!out.Close())
      throw SealError("não foi possível gravar " + sealedPath + " (" + SystemError() + ")");
    return written;
  } catch (...) {
    out.Close();
    RemoveFile(sealedPath);
    throw;
  }
}

}  // namespace quillo::crypto
