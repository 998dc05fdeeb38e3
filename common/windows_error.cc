#include "common/windows_error.h"

#include <windows.h>

#include <string_view>

#include "common/dos_error.h"

namespace ql {

int DosErrorForWindows(uint32_t error, dos::Direction direction) {
  // Windows kept the DOS numbers: the first ones mean what they meant, and
  // the device errors from "write protected" to "general failure" are the
  // DOS critical errors that the run time reported as 150 plus their number.
  if (error >= ERROR_FILE_NOT_FOUND && error <= ERROR_ACCESS_DENIED) {
    return static_cast<int>(error);
  }
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE) {
    return dos::kWriteProtected + static_cast<int>(error - ERROR_WRITE_PROTECT);
  }
  switch (error) {
    // No file can have a name that Windows refuses ("A?B", "A|B"): it is
    // not found, as it would not be on a POSIX host.
    case ERROR_INVALID_NAME:
      return dos::kFileNotFound;
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
      return dos::kPathNotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NOT_SAME_DEVICE:
      return dos::kAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return dos::kDiskWriteError;
    case ERROR_INVALID_HANDLE:
      return dos::kFileNotOpen;
    case ERROR_HANDLE_EOF:
      return dos::kDiskReadError;
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_UNEXP_NET_ERR:
      return dos::kDriveNotReady;
    case ERROR_IO_DEVICE:
      return dos::DeviceFault(direction);
    default:
      return dos::kGeneralFailure;
  }
}

std::string WindowsErrorText(uint32_t error) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = "Windows error " + std::to_string(error);
  if (n > 0 && text != nullptr) {
    std::string_view said(text, n);
    while (!said.empty() && (said.back() == '\r' || said.back() == '\n' ||
                             said.back() == '.' || said.back() == ' ')) {
      said.remove_suffix(1);
    }
    message += " (" + std::string(said) + ")";
  }
  LocalFree(text);
  return message;
}

Status WindowsError(const std::string& what, const char* op, uint32_t error,
                    dos::Direction direction) {
  return Status::Error(DosErrorForWindows(error, direction),
                       what + ": " + op + ": " + WindowsErrorText(error));
}

}  // namespace ql
