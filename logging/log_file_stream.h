// A small append-only file stream on a descriptor. Opening never follows a
// symbolic link and accepts regular files only; root in another user's home
// gives a file that has other names a new file of its own instead. A file
// this stream creates gets mode 0666 whatever the umask. States follow the
// standard streams: good, fail (an open failed) and bad (a write failed).
#ifndef ZEV_LOGGING_LOG_FILE_STREAM_H_
#define ZEV_LOGGING_LOG_FILE_STREAM_H_

#include <cstddef>
#include <string>

#include "platform/export.h"

namespace qira {

class ZEV_EXPORT LogFileStream {
 public:
  enum class OpenResult { kFailed, kOpened, kCreated, kCreatedModeNotSet };

  LogFileStream() = default;
  ~LogFileStream();
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Opens path for appending, creating it when missing. Any open file is
  // closed first. kCreatedModeNotSet: created, but fchmod failed (errno set).
  OpenResult openForAppend(const std::string& path);

  // Empties the regular file at path through a checked descriptor, creating
  // it (mode 0666) when missing; the stream itself is not touched. False
  // when it cannot be opened or cut.
  static bool truncateFile(const std::string& path);

  // Writes all bytes (one write call when possible); bad state on failure.
  bool write(const char* data, size_t size);
  // As write, and on failure cuts the file back to where these bytes
  // began, so that a full disk leaves whole records only. For a caller
  // that holds the file's lock: nobody else appends meanwhile.
  bool writeRecord(const char* data, size_t size);
  // Writes the text and a line feed in one call, so that appends of other
  // processes cannot fall between them; bad state on failure.
  bool writeLine(const char* text, size_t size);
  // Nothing is buffered: true while the stream is good.
  bool flush();
  void close();
  void setBad() { state_ |= kBad; }

  bool isOpen() const { return fd_ >= 0; }
  bool good() const { return fd_ >= 0 && state_ == 0; }
  bool fail() const { return (state_ & (kFail | kBad)) != 0; }
  bool bad() const { return (state_ & kBad) != 0; }

 private:
  enum : unsigned { kFail = 1, kBad = 2 };
  // Bytes of this call written before a failure, or all of them.
  size_t writeSome(const char* data, size_t size);
  int fd_ = -1;
  unsigned state_ = 0;
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOG_FILE_STREAM_H_
