// The error numbers the tools report, as DOS and its run time gave them.
#pragma once

namespace ql::dos {

inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;      // also a rename onto an existing name
inline constexpr int kDiskReadError = 100;   // a read returned less than a record
inline constexpr int kDiskWriteError = 101;  // a write stored less: the disk is full
inline constexpr int kFileNotOpen = 103;

// Device failures: 150 plus the device's own error number.
inline constexpr int kWriteProtected = 150;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kWriteFault = 160;
inline constexpr int kReadFault = 161;
inline constexpr int kGeneralFailure = 162;

// Which way the data went when a device failed: DOS tells a write fault
// from a read fault where a host's own error may not.
enum class Direction { kReading, kWriting };

inline constexpr int DeviceFault(Direction direction) {
  return direction == Direction::kWriting ? kWriteFault : kReadFault;
}

}  // namespace ql::dos
