// The roots at a store's locations, read on demand and within the probe's deadline.

#include "platform/trust_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "core/escape.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

// Bounds on what a trust location can make the process hold, whatever it holds (a PEM block
// longer than kMaxPemBlock is no certificate): a directory file is read up to this size;
// certificates of one subject hash in a directory, and bundle certificates indexed, up to these
// counts (a distribution's bundle holds some 150, a corporate one a few hundred).
constexpr std::size_t kMaxDirFileBytes = 1024 * 1024;
constexpr int kMaxFilesPerHash = 256;
constexpr std::size_t kMaxBundleCertificates = 100000;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxDirEntriesLooked = 100000;

// One certificate from one PEM block ("CERTIFICATE", "X509 CERTIFICATE" or "TRUSTED
// CERTIFICATE"), or none when the block does not parse.
X509Ptr parsePem(std::string_view block) {
  const BioPtr bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert;
}

// A trust location opened as the log file is: without waiting on whatever is at the name (a
// FIFO without a writer, a file under a lease) and only when it is a regular file.
Expected<UniqueFd> openRegular(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(osError(errno));
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return fd;
}

bool isHashName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  for (std::size_t i = 9; i < name.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

std::vector<X509*> matching(const std::vector<X509Ptr>& certs, const X509_NAME* name) {
  std::vector<X509*> out;
  for (const auto& c : certs) {
    if (X509_NAME_cmp(X509_get_subject_name(c.get()), name) == 0) out.push_back(c.get());
  }
  return out;
}

}  // namespace

TrustIndex::TrustIndex(TrustLocations where)
    : where_(std::move(where)), dirUsable_(where_.dirs.size(), -1) {}

void TrustIndex::readUntil(const Deadline* d) {
  deadline_ = d;
  timedOut_ = false;
  readingWhere_.clear();
}

std::vector<X509*> TrustIndex::fromDirs(const X509_NAME* name) {
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
  auto cached = dirCache_.find(hash);
  if (cached == dirCache_.end()) {
    std::vector<X509Ptr> found;
    if (!readDirs(hash, found)) return matching(found, name);
    cached = dirCache_.emplace(hash, std::move(found)).first;
  }
  return matching(cached->second, name);
}

std::vector<X509*> TrustIndex::fromBundles(const X509_NAME* name) {
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
  if (auto cached = bundleCache_.find(hash); cached != bundleCache_.end()) {
    return matching(cached->second, name);
  }
  const bool complete = indexBundles();
  std::vector<X509Ptr> found;
  const auto [from, to] = index_.equal_range(hash);
  for (auto it = from; it != to; ++it) {
    if (X509Ptr cert = readIndexed(it->second)) found.push_back(std::move(cert));
  }
  if (!complete) return {};  // the caller sees the time-out
  return matching(bundleCache_.emplace(hash, std::move(found)).first->second, name);
}

TrustReading TrustIndex::reading() const {
  TrustReading r;
  r.timedOut = timedOut_;
  r.readingWhere = readingWhere_;
  r.problems = problems_;
  for (std::size_t i = 0; i < malformed_.size(); ++i) {
    if (malformed_[i] == 0) continue;
    r.problems.push_back(fmt::format("{}: {} malformed certificate{} skipped",
                                     escapeOutside(where_.files[i]), malformed_[i],
                                     malformed_[i] == 1 ? "" : "s"));
  }
  r.noRoots = bundlesDone_ && index_.empty() && !anyHashLink();
  if (!r.noRoots) return r;
  // Say where there was nothing, for a machine without the CA certificates package.
  if (where_.files.empty() && where_.dirs.empty()) {
    r.problems.emplace_back("no certificate bundle or certificate directory in the usual places");
  }
  for (std::size_t i = 0; i < where_.files.size(); ++i) {
    if (openFiles_[i]) r.problems.push_back(escapeOutside(where_.files[i]) + ": no certificate");
  }
  for (std::size_t d = 0; d < where_.dirs.size(); ++d) {
    if (dirUsable_[d] == 1) {
      r.problems.push_back(escapeOutside(where_.dirs[d]) + ": no hash-named certificate files");
    }
  }
  return r;
}

// Reading is to stop: the deadline has passed. Notes where it was.
bool TrustIndex::outOfTime(const std::string& where) {
  if (deadline_ == nullptr || monotonicNs() < deadline_->atNs) return false;
  timedOut_ = true;
  readingWhere_ = escapeOutside(where);
  return true;
}

void TrustIndex::note(std::string problem) {
  for (const auto& p : problems_) {
    if (p == problem) return;
  }
  problems_.push_back(std::move(problem));
}

// "SSL_CERT_FILE names /x: CAUSE" when a variable named the location, else "/x: CAUSE".
std::string TrustIndex::named(const std::string& variable, const std::string& path) const {
  return variable.empty() ? escapeOutside(path) : variable + " names " + escapeOutside(path);
}

// Every certificate in the files HASH.0, HASH.1, ... of each directory, up to the first
// missing number. False when the deadline cut the search short.
bool TrustIndex::readDirs(unsigned long hash, std::vector<X509Ptr>& found) {
  for (std::size_t d = 0; d < where_.dirs.size(); ++d) {
    const std::string& dir = where_.dirs[d];
    if (dirUsable_[d] < 0) {
      struct stat st = {};
      if (::stat(dir.c_str(), &st) != 0) {
        note(named(where_.dirsVariable, dir) + ": " + errnoText(errno));
        dirUsable_[d] = 0;
      } else if (!S_ISDIR(st.st_mode)) {
        note(named(where_.dirsVariable, dir) + ": not a directory");
        dirUsable_[d] = 0;
      } else {
        dirUsable_[d] = 1;
      }
    }
    if (dirUsable_[d] == 0) continue;
    int i = 0;
    for (; i < kMaxFilesPerHash; ++i) {
      const std::string path = fmt::format("{}/{:08x}.{}", dir, hash, i);
      if (outOfTime(path)) return false;
      auto fd = openRegular(path);
      if (!fd) {
        if (fd.error().is(ErrorKind::kNotFound)) break;
        note(escapeOutside(path) + ": " + fd.error().message());
        continue;
      }
      readDirFile(fd->get(), path, found);
    }
    if (i == kMaxFilesPerHash) {
      note(fmt::format("{}: more than {} certificates under the hash {:08x}; the rest not read",
                       escapeOutside(dir), kMaxFilesPerHash, hash));
    }
  }
  return true;
}

void TrustIndex::readDirFile(int fd, const std::string& path, std::vector<X509Ptr>& found) {
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note(escapeOutside(path) + ": " + errnoText(errno));
      return;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxDirFileBytes) {
      note(
          fmt::format("{}: larger than {} bytes; not read", escapeOutside(path), kMaxDirFileBytes));
      return;
    }
  }
  // The file is scanned whole, as one piece.
  PemScanner scanner;
  scanner.feed(text);
  scanner.finish();
  int bad = 0;
  for (;;) {
    const PemStep step = scanner.next();
    if (step.kind == PemStep::kDone || step.kind == PemStep::kNeedMore) break;
    if (step.kind == PemStep::kMalformed) {
      ++bad;
      continue;
    }
    if (!step.certificate) continue;
    if (X509Ptr cert = parsePem(step.bytes)) {
      found.push_back(std::move(cert));
    } else {
      ++bad;
    }
  }
  if (bad > 0) {
    note(fmt::format("{}: {} malformed certificate{} skipped", escapeOutside(path), bad,
                     bad == 1 ? "" : "s"));
  }
}

// Goes on reading the bundles where the last call stopped. True once every bundle is read.
bool TrustIndex::indexBundles() {
  if (bundlesDone_) return true;
  malformed_.resize(where_.files.size(), 0);
  openFiles_.resize(where_.files.size());
  while (fileAt_ < where_.files.size()) {
    const std::string& path = where_.files[fileAt_];
    UniqueFd& fd = openFiles_[fileAt_];
    if (!fd) {
      auto opened = openRegular(path);
      if (!opened) {
        note(named(where_.filesVariable, path) + ": " + opened.error().message());
        nextFile();
        continue;
      }
      fd = std::move(*opened);
    }
    if (!indexFile(fd.get(), path)) return false;
    nextFile();
  }
  bundlesDone_ = true;
  return true;
}

void TrustIndex::nextFile() {
  ++fileAt_;
  scanner_ = PemScanner();
}

// Indexes the rest of one bundle. False when the deadline cut it short.
bool TrustIndex::indexFile(int fd, const std::string& path) {
  for (;;) {
    if (outOfTime(path)) return false;
    const PemStep step = scanner_.next();
    if (step.kind == PemStep::kDone) return true;
    if (step.kind == PemStep::kMalformed) {
      ++malformed_[fileAt_];
      continue;
    }
    if (step.kind == PemStep::kBlock) {
      if (!step.certificate) continue;
      const X509Ptr cert = parsePem(step.bytes);
      if (!cert) {
        ++malformed_[fileAt_];
        continue;
      }
      if (index_.size() == kMaxBundleCertificates) {
        note(fmt::format("{}: more than {} certificates; the rest not read", escapeOutside(path),
                         kMaxBundleCertificates));
        return true;
      }
      index_.emplace(X509_subject_name_hash(cert.get()),
                     Indexed{fileAt_, step.offset, step.bytes.size()});
      continue;
    }
    // More of the file is needed, read into the scanner's own buffer.
    const ssize_t n = scanner_.feedFrom(kReadChunk, [fd](char* into, std::size_t room) {
      ssize_t got;
      do {
        got = ::read(fd, into, room);
      } while (got < 0 && errno == EINTR);
      return got;
    });
    if (n < 0) {
      note(escapeOutside(path) + ": " + errnoText(errno));
      return true;
    }
    if (n == 0) scanner_.finish();
  }
}

X509Ptr TrustIndex::readIndexed(const Indexed& at) {
  std::string block(at.length, '\0');
  const ssize_t n =
      ::pread(openFiles_[at.file].get(), block.data(), at.length, static_cast<off_t>(at.offset));
  if (n != static_cast<ssize_t>(at.length)) return nullptr;
  return parsePem(block);
}

// Whether any directory holds a file named like a hash link, so that roots could be there.
bool TrustIndex::anyHashLink() const {
  for (const auto& dir : where_.dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    // A directory too large to look through is taken to hold roots: "no root at all" is
    // said only when it is known.
    bool found = false;
    std::size_t seen = 0;
    while (const dirent* e = ::readdir(d)) {
      if (isHashName(e->d_name) || ++seen > kMaxDirEntriesLooked) {
        found = true;
        break;
      }
    }
    ::closedir(d);
    if (found) return true;
  }
  return false;
}

}  // namespace nc::platform
