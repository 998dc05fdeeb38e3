// Opens of the files a walk will open next, made on a thread of their own
// while the walk reads the file before (Env::WillOpen).
//
// Under wine an open is a request to wine's server, and the first read of
// the file another, each about a tenth of a millisecond, for which the
// walk's thread would wait: on a board of some hundreds of directory files,
// a tenth of the run. Opened here, the next file is ready when the walk
// gets to it.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "common/mutex.h"

namespace ql {

class OpensAhead {
 public:
  // `open` opens a file as the Env's Open does; it gives
  // INVALID_HANDLE_VALUE where that fails, leaving the failure for the
  // Open to meet and report.
  using OpenFunction = std::function<HANDLE(const std::string& name)>;
  explicit OpensAhead(OpenFunction open) : open_(std::move(open)) {}
  ~OpensAhead();
  OpensAhead(const OpensAhead&) = delete;
  OpensAhead& operator=(const OpensAhead&) = delete;

  // Begins to open `name`, unless as many opens are waiting to be taken
  // as a walk can use. Without a thread to open it, nothing is done.
  void Start(const std::string& name);
  // The handle opened for `name` by a Start, once its open is done, for
  // the caller to own; INVALID_HANDLE_VALUE where there was none or it
  // failed. Those begun before it and not taken are closed: the walk has
  // gone past them.
  HANDLE Take(const std::string& name);
  // Closes every handle opened and not taken, the one being opened too.
  // The Env calls it before it creates, renames or removes a file, so that
  // no handle of the run's own outlives a change of names: a file removed
  // while open keeps its name until its last handle is closed.
  void Drop();

 private:
  // A walk opens its files one after another: one open ahead of the walk
  // is enough, and a second lets a walk name its next file before the
  // last one named is taken.
  static constexpr size_t kMostWaiting = 2;

  struct Ahead {
    std::string name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool started = false;
    bool done = false;
  };
  void Loop();
  // With the mutex held: closes and forgets every open that is done, and
  // says whether one is still under way.
  bool CloseDone();

  const OpenFunction open_;
  Mutex mu_;
  CondVar work_{&mu_};  // a name is waiting, or the thread is to end
  CondVar done_{&mu_};  // an open is done
  std::deque<Ahead> waiting_;
  bool ending_ = false;
  std::thread thread_;
  bool no_thread_ = false;  // none could be had
};

}  // namespace ql
