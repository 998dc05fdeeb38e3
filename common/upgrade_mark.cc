/*
 * Writes, finds and removes the text file that marks a board as upgraded, and words the refusal a
 * later run gives on meeting it. Writer and finder share kMarkTimeLabel: the text puts the time
 * behind that label on a line of its own, and the finder cuts it out again between label and line
 * end. Only the file's presence decides the answer; its contents serve the operator's message.
 */
#include "common/upgrade_mark.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/dos_error.h"
#include "ql_version.h"

namespace ql {
namespace {

// The mark is read by operators on DOS and Windows as well: its lines end
// in CR LF. Long enough for what it holds, short enough to read whole.
constexpr const char* kLineEnd = "\r\n";
// A time label past this many bytes is not found, and the mark then counts as one without a time.
constexpr uint64_t kMostRead = 4096;

// Rounds down to the day, so that the rest is never negative, even before 1970: 90061 gives
// 1970-01-02 01:01:01 UTC, and -1 gives 1969-12-31 23:59:59 UTC.
std::string UtcTime(int64_t unix_time) {
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_time}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()),
                static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace

std::string UpgradeMarkText(const UpgradeMark& mark, int64_t unix_time,
                            const std::string& records) {
  std::string text;
  auto line = [&text](const std::string& s) { text += s + kLineEnd; };
  line(std::string("This board was upgraded to the new layout by ") + mark.tool + " " +
       QL_VERSION + ".");
  line(std::string("Keep this file for the life of the board: while it is here, ") +
       mark.tool + " leaves the board alone.");
  line(kMarkTimeLabel + UtcTime(unix_time));
  line(std::string("Upgraded: ") + mark.what);
  line("Records: " + records);
  return text;
}

Status WriteUpgradeMark(Env& env, const UpgradeMark& mark, const std::string& records) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string text = UpgradeMarkText(mark, now, records);
  std::unique_ptr<File> file;
  QL_TRY(env.Create(mark.name, &file));
  Status written =
      file->Write(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (written.ok()) written = file->Sync();
  // Closed even after a failed write or sync, whose error is then reported ahead of one from the
  // close.
  Status closed = file->Close();
  QL_TRY(written);
  QL_TRY(closed);
  return env.SyncDir(mark.name);
}

Status FindUpgradeMark(Env& env, const UpgradeMark& mark, bool* found,
                       std::string* when) {
  when->clear();
  // A lookup that fails ends here as an error, so it cannot pass for a board without a mark.
  QL_TRY(env.Exists(mark.name, found));
  if (!*found) return Status();
  // Only for the operator's line: a mark that cannot be read is a mark.
  std::unique_ptr<File> file;
  if (!env.Open(mark.name, &file).ok()) return Status();
  std::vector<uint8_t> bytes(kMostRead);
  size_t got = 0;
  Status read = file->Read(0, bytes.data(), bytes.size(), &got);
  file->Close().IgnoreError();
  if (!read.ok()) return Status();
  const std::string text(bytes.begin(), bytes.begin() + static_cast<long>(got));
  const size_t at = text.find(kMarkTimeLabel);
  if (at == std::string::npos) return Status();
  const size_t from = at + std::string(kMarkTimeLabel).size();
  const size_t end = text.find_first_of("\r\n", from);
  // Without a line end the time may be cut short, so none is given; `*found` stays true.
  if (end == std::string::npos) return Status();
  *when = text.substr(from, end - from);
  return Status();
}

Status RemoveUpgradeMark(Env& env, const UpgradeMark& mark) {
  Status removed = env.Remove(mark.name);
  // A missing mark still goes on to the directory sync, since an earlier removal may not have
  // reached the disk.
  if (!removed.ok() && removed.code() != dos::kFileNotFound) return removed;
  return env.SyncDir(mark.name);
}

std::string RefusedByMark(const UpgradeMark& mark, const std::string& when) {
  return std::string(mark.name) + " says that this board was upgraded already" +
         (when.empty() ? std::string() : " (at " + when + ")") +
         "; nothing was changed. If its old files were put back by hand, delete " +
         mark.name + " and run " + mark.tool + " again";
}

}  // namespace ql
