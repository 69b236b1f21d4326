#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/posix_path.h"

extern char** environ;

namespace platform {

namespace {

constexpr char kNullDevice[] = "/dev/null";

// A process started without waiting. The pidfd (when the kernel has them)
// names exactly that process, so a pid reused after someone else reaped it
// is never waited for.
struct Started {
  pid_t pid;
  int pidfd;
};

struct StartedList {
  std::mutex mutex;
  std::vector<Started> processes;
};

// Never destroyed: a reap may run from another object's destructor at exit.
StartedList& started() {
  static StartedList* list = new StartedList;
  return *list;
}

class FileActions {
 public:
  FileActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok;
  posix_spawn_file_actions_t actions;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok = posix_spawnattr_init(&attributes) == 0; }
  ~SpawnAttributes() {
    if (ok) posix_spawnattr_destroy(&attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok;
  posix_spawnattr_t attributes;
};

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// Output and errors to the null device, nothing else open beyond stdin, in
// the program's own folder.
int prepareActions(FileActions& files, const std::string& folder) {
  if (!files.ok) return ENOMEM;
  int rc = posix_spawn_file_actions_addchdir_np(&files.actions, folder.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&files.actions, 1, kNullDevice, O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&files.actions, 1, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  return rc;
}

// The host may block or ignore signals; the program starts clean.
int prepareAttributes(SpawnAttributes& attributes) {
  if (!attributes.ok) return ENOMEM;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  int rc = posix_spawnattr_setsigmask(&attributes.attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attributes.attributes,
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return rc;
}

int statusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

// Through the system call: the C library's header lacks C linkage in some
// versions.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int waitFor(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got == -1 && errno == EINTR);
  return got == pid ? statusOf(status) : -1;
}

// True when the process is gone: reaped now, or by someone else before.
bool reapIfEnded(const Started& process) {
  if (process.pidfd >= 0) {
    siginfo_t info{};
    if (waitid(P_PIDFD, static_cast<id_t>(process.pidfd), &info, WEXITED | WNOHANG) == 0)
      return info.si_pid != 0;
    return errno != EINTR;
  }
  int status = 0;
  pid_t got = waitpid(process.pid, &status, WNOHANG);
  if (got == 0) return false;
  return got == process.pid || errno != EINTR;
}

}  // namespace

int reapStartedProcesses() {
  StartedList& list = started();
  std::lock_guard<std::mutex> guard(list.mutex);
  int reaped = 0;
  for (size_t i = 0; i < list.processes.size();) {
    if (reapIfEnded(list.processes[i])) {
      if (list.processes[i].pidfd >= 0) close(list.processes[i].pidfd);
      list.processes.erase(list.processes.begin() + static_cast<long>(i));
      ++reaped;
    } else {
      ++i;
    }
  }
  return reaped;
}

int startedProcessCount() {
  StartedList& list = started();
  std::lock_guard<std::mutex> guard(list.mutex);
  return static_cast<int>(list.processes.size());
}

bool runProcess(const std::string& path, const std::vector<std::string>& arguments, bool wait,
                pid_t& pid, int& exitStatus, int& error) {
  reapStartedProcesses();
  if (path.empty()) {
    error = ENOENT;
    return false;
  }
  const std::string program = absolutePath(path);
  FileActions files;
  SpawnAttributes attributes;
  int rc = prepareActions(files, posixDirname(program));
  if (rc == 0) rc = prepareAttributes(attributes);
  if (rc != 0) {
    error = rc;
    return false;
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  // glibc reports a failed exec (a folder, no execute access, a bad format)
  // as the result and reaps the child itself.
  rc = posix_spawn(&child, program.c_str(), &files.actions, &attributes.attributes, argv.data(),
                   environ);
  if (rc != 0) {
    error = rc;
    return false;
  }
  pid = child;
  if (wait) {
    exitStatus = waitFor(child);
    return true;
  }
  exitStatus = 0;
  Started process{child, openPidfd(child)};
  // Already reaped by someone else: nothing left to remember.
  if (process.pidfd < 0 && errno == ESRCH) return true;
  StartedList& list = started();
  std::lock_guard<std::mutex> guard(list.mutex);
  list.processes.push_back(process);
  return true;
}

}  // namespace platform
