/*
 * Writes a small record durably as one whole file, and reads one back only at a size the caller
 * expects.
 */
#include "qlmemo/commit_record.h"

#include "common/record_file.h"

namespace ql::memo {

Status WriteDurableRecord(Env& env, const char* name, const uint8_t* record,
                          size_t size) {
  RecordFile file(env, name, size);
  QL_TRY(file.Create());
  QL_TRY(file.Write(record));
  QL_TRY(file.Sync());
  QL_TRY(file.Close());
  // The file's own sync need not cover its directory entry, which a power cut could still lose.
  return env.SyncDir(name);
}

Status ReadDurableRecord(Env& env, const char* name, std::initializer_list<size_t> sizes,
                         uint8_t* record, size_t capacity, size_t* bytes, bool* exists) {
  *bytes = 0;
  QL_TRY(env.Exists(name, exists));
  if (!*exists) return Status();
  RecordFile file(env, name, 1);
  QL_TRY(file.Open());
  uint64_t size = 0;
  QL_TRY(file.Bytes(&size));
  bool expected = false;
  // A listed size above `capacity` is refused too, keeping the reads below inside `record`.
  for (size_t s : sizes) expected = expected || (s == size && s <= capacity);
  // `*exists` true with `*bytes` 0 tells a wrong-sized file from none.
  if (!expected) return file.Close();
  for (uint64_t i = 0; i < size; ++i) QL_TRY(file.Read(record + i));
  QL_TRY(file.Close());
  *bytes = static_cast<size_t>(size);
  return Status();
}

}  // namespace ql::memo
