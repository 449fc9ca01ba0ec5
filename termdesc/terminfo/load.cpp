// Load and the process-wide cache of decoded descriptions.

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "load_internal.h"
#include "terminfo.h"

namespace terminfo {

namespace {

// With is_transparent here and std::equal_to<> in the map, find takes a string_view directly, so a
// cache hit builds no temporary std::string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Record = std::shared_ptr<const Terminfo>;

struct Cache {
  std::shared_mutex lock;
  // The keys own their text: insert_or_assign keeps the old key when it replaces a record, so a
  // key that was a view into the replaced record could dangle.
  std::unordered_map<std::string, Record, NameHash, std::equal_to<>> by_name;
};

Cache& GetCache() {
  static Cache c;
  return c;
}

// The user lookup is made once per process; its result, or its failure, is
// kept.
struct UserHome {
  std::mutex lock;
  std::function<Result<std::string>()> lookup;
  std::optional<Result<std::string>> result;
};

UserHome& GetUserHome() {
  static UserHome u;
  return u;
}

// The lock is held through the lookup, so threads that arrive together wait for one call and then
// share its result.
Result<std::string> HomeDirectory() {
  UserHome& u = GetUserHome();
  std::lock_guard<std::mutex> g(u.lock);
  if (!u.result) u.result = u.lookup ? u.lookup() : detail::SystemUserHome();
  return *u.result;
}

const char* GetenvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

namespace detail {

void CacheInsert(const std::shared_ptr<const Terminfo>& record) {
  Cache& c = GetCache();
  std::unique_lock<std::shared_mutex> g(c.lock);
  for (std::string_view name : record->Names) c.by_name.insert_or_assign(std::string(name), record);
}

Result<std::string> SystemUserHome() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1, and the buffer then starts at 1024 bytes. ERANGE doubles it until it
  // holds at least 1 MiB; after that ERANGE is returned as an error.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 1024);
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int e = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (e == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (e != 0) return Error(std::string("user database: ") + std::strerror(e));
    if (!found) return Error("user database: unknown user id " + std::to_string(uid));
    // pw_dir points into buf, so the text is copied out before buf is freed.
    return std::string(pw.pw_dir);
  }
}

void SetUserHomeLookupForTesting(std::function<Result<std::string>()> lookup) {
  UserHome& u = GetUserHome();
  std::lock_guard<std::mutex> g(u.lock);
  u.lookup = std::move(lookup);
  u.result.reset();
}

void ResetForTesting() {
  {
    Cache& c = GetCache();
    std::unique_lock<std::shared_mutex> g(c.lock);
    c.by_name.clear();
  }
  // A lookup installed by a test stays in place; only the kept result is dropped, so the next
  // HomeDirectory call runs the lookup again.
  UserHome& u = GetUserHome();
  std::lock_guard<std::mutex> g(u.lock);
  u.result.reset();
}

}  // namespace detail

Result<std::shared_ptr<const Terminfo>> Load(std::string_view name) {
  if (name.empty()) return Error("empty term name");
  {
    // The shared lock ends with this block. Open takes the same mutex exclusively through
    // CacheInsert, so holding it over the search would deadlock.
    Cache& c = GetCache();
    std::shared_lock<std::shared_mutex> g(c.lock);
    auto it = c.by_name.find(name);
    if (it != c.by_name.end()) return it->second;
  }

  std::vector<std::string> dirs;
  if (const char* v = GetenvOrEmpty("TERMINFO"); *v) dirs.emplace_back(v);
  auto home = HomeDirectory();
  if (!home) return home.error();
  dirs.push_back(JoinPath({home.value(), ".terminfo"}));
  if (std::string_view v = GetenvOrEmpty("TERMINFO_DIRS"); !v.empty()) {
    for (;;) {
      std::size_t colon = v.find(':');
      // For "/a:/b" the first pass adds "/a" and leaves "/b"; the next finds no colon, and substr
      // up to npos adds the whole rest.
      dirs.emplace_back(v.substr(0, colon));
      if (colon == std::string_view::npos) break;
      v.remove_prefix(colon + 1);
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    dirs.emplace_back(d);

  static const Error kNotFound("file not found");
  for (const std::string& dir : dirs) {
    auto r = Open(dir, name);
    if (r) return r;
    // Only a missing file moves the search on. It is recognised by its text, so kNotFound must
    // equal Open's message. A file that is read but fails to decode ends the search with its
    // error.
    if (!(r.error() == kNotFound)) return r.error();
  }
  return Error("database directory not found");
}

}  // namespace terminfo
