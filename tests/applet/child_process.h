// Forked children for tests of process-wide state (the log front, the
// semaphore sets): the body runs in the child, whose exit code tells the
// parent whether it held.
#ifndef ZEV_TESTS_APPLET_CHILD_PROCESS_H_
#define ZEV_TESTS_APPLET_CHILD_PROCESS_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

// A pipe used to signal between parent and child, one byte per signal.
class Signal {
 public:
  Signal() {
    if (pipe(fds) != 0) abort();
  }
  ~Signal() {
    close(fds[0]);
    close(fds[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void notify() {
    char c = 1;
    if (::write(fds[1], &c, 1) != 1) abort();
  }
  bool wait() {
    char c;
    return ::read(fds[0], &c, 1) == 1;
  }

 private:
  int fds[2];
};

// Forks; the child runs body and ends with exit code 0 when it returned
// true, else 1. With exitHandlers the child ends through exit() (atexit
// handlers run, as at a normal process end), else through _exit().
template <typename Body>
pid_t startChild(Body body, bool exitHandlers = false) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int code = body() ? 0 : 1;
  if (exitHandlers) exit(code);
  _exit(code);
}

// The child's exit code; 128 + signal when a signal ended it.
inline int waitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <typename Body>
int runInChild(Body body, bool exitHandlers = false) {
  return waitChild(startChild(body, exitHandlers));
}

}  // namespace testing_support

#endif  // ZEV_TESTS_APPLET_CHILD_PROCESS_H_
