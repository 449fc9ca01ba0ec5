#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "emulation.h"

extern char** environ;

namespace tooltest {
namespace {

// Reads errno, so it has to be called before another library call can change it.
std::string ErrorText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The tools write device registers: they are never started outside the
// sandbox, so a machine that cannot make one skips their tests.
const char kNotRun[] = "; the tool is not run outside a private mount namespace";

// A pipe may accept only part of the text, so the loop resumes after the bytes already taken.
// Errors are dropped because the child has no other channel to report them on.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The text goes out in a single write because the kernel takes a uid_map or gid_map whole and only
// once; a partial write counts as failure. Without O_CREAT a missing file is a failure too.
bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// readlink adds no terminating zero, so the length comes from its result. Failure gives an empty
// string, which the callers treat as an unreadable namespace.
std::string ReadLink(const char* path) {
  char buffer[256];
  const ssize_t n = readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool OnTmpfs(const std::string& path) {
  struct statfs fs {};
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// "/sys/bus/x" gives "/sys/bus". A slash at position 0 is handled apart, since "/x" would
// otherwise give an empty string instead of "/".
std::string Dirname(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What the parent learns before forking, for the checks in the child.
struct SandboxFacts {
  Sandbox sandbox;
  // Text of the parent's mount namespace link; the child's must differ from it, which proves that
  // unshare took effect.
  std::string parentNamespace;
  dev_t fileDev = 0;
  ino_t fileIno = 0;
  // Taken before unshare: inside a new user namespace the ids read differently until the maps are
  // written, and the maps need the outside ids.
  uid_t euid = 0;
  gid_t egid = 0;
  // Filled in only when the sandbox asks for the user nobody.
  uid_t nobodyUid = 0;
  gid_t nobodyGid = 0;
};

// Runs in the forked child. Never lets the program start unless every
// step of the sandbox has been made and checked.
std::string EnterSandbox(const SandboxFacts& f) {
  // An empty result means that every step succeeded; any other text stops the start of the
  // program.
  const Sandbox& s = f.sandbox;
  if (f.euid == 0) {
    if (unshare(CLONE_NEWNS) != 0)
      return "unavailable: cannot make a private mount namespace (" + ErrorText("unshare") + ")" +
             kNotRun;
  } else {
    // Without root, a user namespace of our own gives the right to mount.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return "unavailable: not root, and cannot make a user and mount namespace (" +
             ErrorText("unshare") + ")" + kNotRun;
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied,
    // so that write comes first. A map of "0 1000 1" makes outside user 1000 appear as user 0
    // inside, for that one id.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(f.euid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(f.egid) + " 1"))
      return "unavailable: cannot map the user into the new user namespace (" + ErrorText("write") +
             ")";
  }
  // Nothing mounted from here on may propagate back to the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "unavailable: cannot make the mount namespace private (" + ErrorText("mount") + ")" +
           kNotRun;
  const std::string ns = ReadLink("/proc/self/ns/mnt");
  if (ns.empty() || ns == f.parentNamespace)
    return "the child is still in the test's mount namespace";

  // The device number from before the mount is kept because a new tmpfs must show a different one
  // at the same path.
  struct stat before {};
  if (stat(s.mountPoint.c_str(), &before) != 0) return ErrorText(("stat " + s.mountPoint).c_str());
  if (mount("morlek-standin", s.mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            "mode=0755,size=1m") != 0)
    return "unavailable: cannot mount a tmpfs over " + s.mountPoint + " (" + ErrorText("mount") +
           ")" + kNotRun;
  struct stat after {};
  if (stat(s.mountPoint.c_str(), &after) != 0 || after.st_dev == before.st_dev ||
      !OnTmpfs(s.mountPoint))
    return "no tmpfs at " + s.mountPoint + " after mounting it";

  // Directories between the mount point and the device file.
  const std::string dir = Dirname(s.device);
  if (dir.compare(0, s.mountPoint.size(), s.mountPoint) != 0)
    return s.device + " does not lie below " + s.mountPoint;
  // Makes each directory in turn, stopping at every slash and at the end. With the mount point
  // "/sys" and the directory "/sys/bus/pci", the scan starts at index 5 and makes "/sys/bus", then
  // "/sys/bus/pci". If the directory is the mount point itself, the loop does not run.
  for (std::size_t at = s.mountPoint.size() + 1; at <= dir.size(); ++at) {
    if (at == dir.size() || dir[at] == '/') {
      if (mkdir(dir.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
        return ErrorText(("mkdir " + dir.substr(0, at)).c_str());
    }
  }
  if (!OnTmpfs(dir)) return dir + " is not on the tmpfs";

  struct stat st {};
  switch (s.standIn) {
    case StandIn::kFile: {
      // A bind mount of a file needs an existing file as its target, so an empty one is made
      // first. O_EXCL makes this fail if the name is already there.
      const int fd = open(s.device.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return ErrorText(("create " + s.device).c_str());
      close(fd);
      if (mount(s.file->path().c_str(), s.device.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return ErrorText(("bind the stand-in onto " + s.device).c_str());
      // A bound file shows the device and inode of its source, so a match rules out that the path
      // still leads to the empty placeholder.
      if (stat(s.device.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != f.fileDev ||
          st.st_ino != f.fileIno)
        return s.device + " is not the stand-in file after binding it";
      break;
    }
    case StandIn::kFifo:
      // A pipe can be opened for reading and writing but not mapped, which lets a tool get past
      // open and fail in mmap.
      if (mkfifo(s.device.c_str(), 0666) != 0) return ErrorText(("mkfifo " + s.device).c_str());
      if (lstat(s.device.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return s.device + " is not the stand-in pipe";
      break;
    case StandIn::kMissing:
      // Only ENOENT proves absence; any other lstat error is reported as a problem as well.
      if (lstat(s.device.c_str(), &st) == 0 || errno != ENOENT)
        return s.device + " exists on the fresh tmpfs";
      break;
  }

  if (s.asNobody) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Called by root, setuid replaces the real, effective and saved ids, so there is no
    // way back.
    if (setgroups(0, nullptr) != 0 || setgid(f.nobodyGid) != 0 || setuid(f.nobodyUid) != 0)
      return ErrorText("switch to the user nobody");
    if (getuid() != f.nobodyUid || geteuid() != f.nobodyUid || getegid() != f.nobodyGid)
      return "still privileged after switching to the user nobody";
  }
  return "";
}

}  // namespace

// Entries of env have the form NAME=value and replace inherited ones of the same name. The set-up,
// if given, runs in the child only, and a non-empty result from it keeps the program from
// starting.
Outcome Run(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const ChildSetup& setup) {
  Outcome outcome;

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    // The comparison includes the "=", so an extra "MMIO_TRACE_LOG=x" replaces an inherited
    // MMIO_TRACE_LOG but leaves a variable named MMIO_TRACE alone.
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env)
      if (extra.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());

  // In the cross build a program for the board starts through the emulator,
  // which gets the program as the descriptor opened below (the set-up may
  // give up the rights to reach it by its path).
  const bool emulated = emulation::For(program, argv).path != program;
  int image = -1;
  if (emulated) {
    image = open(program.c_str(), O_PATH);  // inherited by the emulator
    if (image < 0) {
      outcome.problem = ErrorText(("open " + program).c_str());
      return outcome;
    }
  }
  const emulation::Command command =
      emulated ? emulation::For(program, argv, "/proc/self/fd/" + std::to_string(image))
               : emulation::Command{program, argv};

  // These arrays only borrow the characters of command.argv and environment, so neither may change
  // before the exec. A null pointer ends each array, as exec requires.
  std::vector<char*> args, envp;
  for (const std::string& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Close-on-exec is essential for the report pipe: a successful exec closes its write end, and
  // the parent then sees end of file without any text.
  int in[2], out[2], err[2], report[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    outcome.problem = ErrorText("pipe2");
    if (image >= 0) close(image);
    return outcome;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    outcome.problem = ErrorText("fork");
    if (image >= 0) close(image);
    return outcome;
  }
  // The child leaves through _exit, so the exit handlers and buffered output it copied from the
  // test process are not run or flushed a second time.
  if (pid == 0) {
    // dup2 clears close-on-exec on the new descriptors.
    close(in[1]);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Opened before the set-up, which may give up the rights to reach it.
    // (The emulator, which has no execveat of its own, stays in reach.)
    const int start = emulated ? -1 : open(command.path.c_str(), O_PATH | O_CLOEXEC);
    if (!emulated && start < 0) {
      WriteAll(report[1], ErrorText(("open " + command.path).c_str()));
      _exit(127);
    }
    if (setup) {
      const std::string problem = setup();
      if (!problem.empty()) {
        WriteAll(report[1], problem);
        _exit(127);
      }
    }
    if (emulated)
      execve(command.path.c_str(), args.data(), envp.data());
    else
      execveat(start, "", args.data(), envp.data(), AT_EMPTY_PATH);
    // Reached only when the exec has failed, since a successful one does not return.
    WriteAll(report[1], ErrorText(("execve " + program).c_str()));
    _exit(127);
  }
  if (image >= 0) close(image);
  // With both ends of the input pipe closed here, the program reads end of file at once. The
  // parent's copies of the write ends must go as well, or the loop below would never see the
  // output pipes end.
  close(in[0]);
  close(in[1]);
  close(out[1]);
  close(err[1]);
  close(report[1]);

  std::string problem;
  // All three pipes are drained together; reading one to its end first could block for ever while
  // the child waits on another that is full.
  struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {report[0], POLLIN, 0}};
  std::string* sinks[3] = {&outcome.out, &outcome.err, &problem};
  int open_count = 3;
  while (open_count > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 3; ++i) {
      // Any event counts, not just POLLIN, because a closed pipe may report only a hang-up.
      // Finished entries hold -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const auto& p : fds)
    if (p.fd >= 0) close(p.fd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A reported problem outranks the exit status: the 127 then comes from the child's own _exit and
  // not from the program.
  if (!problem.empty()) {
    outcome.problem = problem;
    outcome.unavailable = problem.rfind("unavailable: ", 0) == 0;
    return outcome;
  }
  outcome.ran = true;
  // Death by a signal is given as shells do: SIGSEGV, number 11, becomes 139.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

Outcome RunInSandbox(const std::string& program, const std::vector<std::string>& argv,
                     const Sandbox& sandbox) {
  Outcome outcome;
  SandboxFacts facts;
  facts.sandbox = sandbox;
  facts.euid = geteuid();
  facts.egid = getegid();
  facts.parentNamespace = ReadLink("/proc/self/ns/mnt");
  if (facts.parentNamespace.empty()) {
    outcome.problem = "unavailable: cannot read the test's mount namespace";
    outcome.unavailable = true;
    return outcome;
  }
  if (sandbox.asNobody) {
    const struct passwd* pw = getpwnam("nobody");
    // Root is required because the unprivileged path maps a single id into its namespace, which
    // leaves no second user to switch to.
    if (facts.euid != 0 || !pw) {
      outcome.problem = "unavailable: running the tool as the user nobody needs root and that user";
      outcome.unavailable = true;
      return outcome;
    }
    facts.nobodyUid = pw->pw_uid;
    facts.nobodyGid = pw->pw_gid;
  }
  if (sandbox.standIn == StandIn::kFile) {
    struct stat st {};
    if (!sandbox.file || fstat(sandbox.file->fd(), &st) != 0) {
      outcome.problem = "no stand-in file";
      return outcome;
    }
    facts.fileDev = st.st_dev;
    facts.fileIno = st.st_ino;
  }
  // Run calls the set-up before it returns, in a child that has its own copy of this memory, so
  // capturing the local facts by reference holds.
  return Run(program, argv, sandbox.env, [&facts] { return EnterSandbox(facts); });
}

// Makes a name only, not a file. The process id separates test programs running side by side, the
// counter separates calls within one.
std::string TempPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  std::string dir = testing::TempDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + "morlek-tools-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         stem;
}

// A file that cannot be opened gives no lines, the same as an empty one, so a log that was never
// written compares equal to an empty list.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string PreloadOf(const std::string& library) {
  // A sanitizer's runtime has to be loaded ahead of other libraries, so it is put first in the
  // list.
  const std::string runtime = TOOLS_SANITIZER_RUNTIME;
  return "LD_PRELOAD=" + (runtime.empty() ? library : runtime + ":" + library);
}

bool NamespacesRequired() {
  const char* v = std::getenv("MORLEK_REQUIRE_NAMESPACES");
  // Unset, empty and exactly "0" mean no; any other value means yes.
  return v && *v && std::strcmp(v, "0") != 0;
}

HostFile::HostFile(std::uint64_t size) {
  path_ = TempPath("standin");
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // A constructor cannot return a result, so the test is marked as failed and the descriptor
    // stays negative, which also keeps the destructor from removing a file this object did not
    // create.
    ADD_FAILURE() << ErrorText(("create " + path_).c_str());
    return;
  }
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0)
    ADD_FAILURE() << ErrorText(("ftruncate " + path_).c_str());
}

HostFile::~HostFile() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

std::uint64_t HostFile::size() const {
  struct stat st {};
  return fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The assertion ends only this function; the caller carries on unless it checks for the failure.
void HostFile::Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << ErrorText("pwrite");
}

// The result is shorter than asked at end of file or on an error, so callers that compare contents
// also notice missing bytes.
std::vector<std::uint8_t> HostFile::Read(std::uint64_t offset, std::size_t length) const {
  std::vector<std::uint8_t> bytes(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n =
        pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Answers whether a non-zero byte lies outside [begin, end); written zeros do not count as data.
bool HostFile::HasDataOutside(std::uint64_t begin, std::uint64_t end) const {
  const std::uint64_t total = size();
  // The file system's map of holes skips the unwritten parts; where it has
  // none every byte outside the range is read.
  for (off_t at = 0;;) {
    const off_t data = lseek(fd_, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return false;  // no data from here on
      // Any other failure leaves the question open: not a pass.
      ADD_FAILURE() << ErrorText("lseek SEEK_DATA");
      return true;
    }
    const off_t hole = lseek(fd_, data, SEEK_HOLE);
    const std::uint64_t from = static_cast<std::uint64_t>(data);
    // If the end of the data cannot be found, everything up to the end of the file is examined.
    const std::uint64_t to = hole < 0 ? total : static_cast<std::uint64_t>(hole);
    for (std::uint64_t pos = from; pos < to;) {
      // Jumps over the permitted range. With a range of 0 to 0x50 and data from 0 to 0x1000,
      // reading starts at 0x50.
      if (pos >= begin && pos < end) {
        pos = end;
        continue;
      }
      // A read that starts before the range stops at its beginning, so permitted bytes are never
      // examined. Pieces of at most 1 MiB bound the memory used.
      const std::uint64_t stop = pos < begin ? std::min(to, begin) : to;
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(stop - pos, 1 << 20));
      for (std::uint8_t b : Read(pos, chunk))
        if (b != 0) return true;
      pos += chunk;
    }
    if (to >= total) return false;
    at = static_cast<off_t>(to);
  }
}

}  // namespace tooltest
