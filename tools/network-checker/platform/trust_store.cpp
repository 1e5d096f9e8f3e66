// The system's trusted roots: where they are, and a store that reads them on demand.

#include "platform/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "core/escape.h"
#include "platform/fd.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

// Bundle files and certificate directories of the common distributions, after OpenSSL's
// compiled-in ones: Debian and Ubuntu, Fedora and RHEL, OpenSUSE, Alpine and others.
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
};
constexpr const char* kCertDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// Bounds on what a trust location can make the process hold, whatever it holds: a PEM block
// longer than this is no certificate; a directory file is read up to this size; certificates of
// one subject hash in a directory, and bundle certificates indexed, up to these counts (a
// distribution's bundle holds some 150, a corporate one a few hundred).
constexpr std::size_t kMaxPemBlock = 64 * 1024;
constexpr std::size_t kMaxDirFileBytes = 1024 * 1024;
constexpr int kMaxFilesPerHash = 256;
constexpr std::size_t kMaxBundleCertificates = 100000;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxDirEntriesLooked = 100000;

// The first of OpenSSL's compiled-in location and the distributions' that is of the file type
// `type` (S_IFREG or S_IFDIR), if any.
template <std::size_t N>
void takeFirstExisting(const char* compiledIn, const char* const (&common)[N], mode_t type,
                       std::vector<std::string>& out) {
  std::vector<std::string> candidates{compiledIn};
  candidates.insert(candidates.end(), std::begin(common), std::end(common));
  for (const auto& path : candidates) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type) {
      out.push_back(path);
      return;
    }
  }
}

const char* nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// One certificate from one PEM block ("CERTIFICATE", "X509 CERTIFICATE" or "TRUSTED
// CERTIFICATE"), or none when the block does not parse.
X509Ptr parsePem(std::string_view block) {
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert;
}

// The next PEM block of `buf` at or after `pos`. `atEnd`: nothing follows the buffer.
struct PemStep {
  enum Kind { kBlock, kMalformed, kNeedMore, kDone } kind;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool certificate = false;  // of a certificate label (other blocks, keys or CRLs, are skipped)
};

PemStep nextPem(std::string_view buf, std::size_t& pos, bool atEnd) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "-----END ";
  const std::size_t b = buf.find(kBegin, pos);
  if (b == std::string_view::npos) {
    // A marker may be cut at the buffer's end: keep its start for the next read.
    pos = buf.size() > kBegin.size() ? std::max(pos, buf.size() - kBegin.size()) : pos;
    return {atEnd ? PemStep::kDone : PemStep::kNeedMore};
  }
  const std::size_t labelAt = b + kBegin.size();
  const std::size_t labelEnd = buf.find("-----", labelAt);
  const std::size_t next = buf.find(kBegin, labelAt);
  const std::size_t e = buf.find(kEnd, labelAt);
  const bool tooLong = buf.size() - b > kMaxPemBlock;
  if (labelEnd == std::string_view::npos || e == std::string_view::npos ||
      (next != std::string_view::npos && next < e)) {
    // A block cut short: the next block starts before this one ends, or the file does.
    if (next != std::string_view::npos && (e == std::string_view::npos || next < e)) {
      pos = next;
      return {PemStep::kMalformed};
    }
    if (atEnd || tooLong) {
      pos = buf.size();
      return {PemStep::kMalformed};
    }
    return {PemStep::kNeedMore};
  }
  std::size_t eol = buf.find('\n', e);
  if (eol == std::string_view::npos) {
    if (!atEnd && !tooLong) return {PemStep::kNeedMore};
    eol = buf.size();
  }
  if (eol - b > kMaxPemBlock) {
    pos = eol;
    return {PemStep::kMalformed};
  }
  const std::string_view label = buf.substr(labelAt, labelEnd - labelAt);
  pos = eol;
  return {PemStep::kBlock, b, eol,
          label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE"};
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

// The roots of one store: the directories looked up by subject hash, the bundles read and
// indexed by subject hash on the first miss, and what went wrong on the way.
class TrustIndex {
 public:
  explicit TrustIndex(TrustLocations where)
      : where_(std::move(where)), dirUsable_(where_.dirs.size(), -1) {}

  // Reading from now on stops at `d` (none: no limit); a new probe starts with no time-out.
  void readUntil(const Deadline* d) {
    deadline_ = d;
    timedOut_ = false;
    readingWhere_.clear();
  }
  const Deadline* deadline() const { return deadline_; }
  // Back to an earlier deadline; what the last reading ran into stays for trustReading.
  void restoreDeadline(const Deadline* d) { deadline_ = d; }

  // The directories' certificates of subject `name`.
  std::vector<X509*> fromDirs(const X509_NAME* name) {
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
    auto cached = dirCache_.find(hash);
    if (cached == dirCache_.end()) {
      std::vector<X509Ptr> found;
      if (!readDirs(hash, found)) return matching(found, name);
      cached = dirCache_.emplace(hash, std::move(found)).first;
    }
    return matching(cached->second, name);
  }

  // The bundles' certificates of subject `name`: the bundles are indexed first, as far as the
  // deadline lets.
  std::vector<X509*> fromBundles(const X509_NAME* name) {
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

  TrustReading reading() {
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
  bool outOfTime(const std::string& where) {
    if (deadline_ == nullptr || monotonicNs() < deadline_->atNs) return false;
    timedOut_ = true;
    readingWhere_ = escapeOutside(where);
    return true;
  }

 private:
  struct Indexed {
    std::size_t file;
    std::uint64_t offset;
    std::size_t length;
  };

  void note(std::string problem) {
    for (const auto& p : problems_) {
      if (p == problem) return;
    }
    problems_.push_back(std::move(problem));
  }

  // "SSL_CERT_FILE names /x: CAUSE" when a variable named the location, else "/x: CAUSE".
  std::string named(const std::string& variable, const std::string& path) const {
    return variable.empty() ? escapeOutside(path) : variable + " names " + escapeOutside(path);
  }

  static std::vector<X509*> matching(const std::vector<X509Ptr>& certs, const X509_NAME* name) {
    std::vector<X509*> out;
    for (const auto& c : certs) {
      if (X509_NAME_cmp(X509_get_subject_name(c.get()), name) == 0) out.push_back(c.get());
    }
    return out;
  }

  // Every certificate in the files HASH.0, HASH.1, ... of each directory, up to the first
  // missing number. False when the deadline cut the search short.
  bool readDirs(unsigned long hash, std::vector<X509Ptr>& found) {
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

  void readDirFile(int fd, const std::string& path, std::vector<X509Ptr>& found) {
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
        note(fmt::format("{}: larger than {} bytes; not read", escapeOutside(path),
                         kMaxDirFileBytes));
        return;
      }
    }
    std::size_t pos = 0;
    int bad = 0;
    for (;;) {
      const PemStep step = nextPem(text, pos, true);
      if (step.kind == PemStep::kDone || step.kind == PemStep::kNeedMore) break;
      if (step.kind == PemStep::kMalformed) {
        ++bad;
        continue;
      }
      if (!step.certificate) continue;
      if (X509Ptr cert =
              parsePem(std::string_view(text).substr(step.begin, step.end - step.begin))) {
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
  bool indexBundles() {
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

  void nextFile() {
    ++fileAt_;
    buf_.clear();
    bufAt_ = 0;
    pos_ = 0;
    eof_ = false;
  }

  // Indexes the rest of one bundle. False when the deadline cut it short.
  bool indexFile(int fd, const std::string& path) {
    for (;;) {
      if (outOfTime(path)) return false;
      const PemStep step = nextPem(buf_, pos_, eof_);
      if (step.kind == PemStep::kDone) return true;
      if (step.kind == PemStep::kMalformed) {
        ++malformed_[fileAt_];
        continue;
      }
      if (step.kind == PemStep::kBlock) {
        if (!step.certificate) continue;
        const auto block = std::string_view(buf_).substr(step.begin, step.end - step.begin);
        const X509Ptr cert = parsePem(block);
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
                       Indexed{fileAt_, bufAt_ + step.begin, block.size()});
        continue;
      }
      // More of the file is needed: what was read before `pos_` is done with.
      buf_.erase(0, pos_);
      bufAt_ += pos_;
      pos_ = 0;
      const std::size_t had = buf_.size();
      buf_.resize(had + kReadChunk);
      ssize_t n;
      do {
        n = ::read(fd, buf_.data() + had, kReadChunk);
      } while (n < 0 && errno == EINTR);
      buf_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) {
        note(escapeOutside(path) + ": " + errnoText(errno));
        return true;
      }
      eof_ = n == 0;
    }
  }

  X509Ptr readIndexed(const Indexed& at) {
    std::string block(at.length, '\0');
    const ssize_t n =
        ::pread(openFiles_[at.file].get(), block.data(), at.length, static_cast<off_t>(at.offset));
    if (n != static_cast<ssize_t>(at.length)) return nullptr;
    return parsePem(block);
  }

  // Whether any directory holds a file named like a hash link, so that roots could be there.
  bool anyHashLink() const {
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

  const Deadline* deadline_ = nullptr;
  TrustLocations where_;
  std::vector<int> dirUsable_;  // -1 not yet looked at, 0 unusable, 1 a directory
  std::unordered_map<unsigned long, std::vector<X509Ptr>> dirCache_;

  std::vector<UniqueFd> openFiles_;
  std::size_t fileAt_ = 0;
  std::string buf_;
  std::uint64_t bufAt_ = 0;  // the file offset of buf_[0]
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool bundlesDone_ = false;
  std::unordered_multimap<unsigned long, Indexed> index_;
  std::vector<std::size_t> malformed_;
  std::unordered_map<unsigned long, std::vector<X509Ptr>> bundleCache_;

  std::vector<std::string> problems_;
  bool timedOut_ = false;
  std::string readingWhere_;
};

int indexSlot() {
  static const int slot = X509_STORE_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<TrustIndex*>(ptr);
      });
  return slot;
}

TrustIndex* indexOf(X509_STORE* store) {
  return store != nullptr ? static_cast<TrustIndex*>(X509_STORE_get_ex_data(store, indexSlot()))
                          : nullptr;
}

// How well `candidate` does as the issuer of `cert`: 3 when it issued it, is valid at the
// verification time and its key verifies the signature; 2 when only the time is wrong; 1 when
// the names and key identifiers match but the signature does not verify; 0 when it did not
// issue it.
int issuerFit(X509_STORE_CTX* ctx, X509* cert, X509* candidate) {
  if (X509_check_issued(candidate, cert) != X509_V_OK) return 0;
  EVP_PKEY* key = X509_get0_pubkey(candidate);
  if (key == nullptr || X509_verify(cert, key) != 1) {
    ERR_clear_error();
    return 1;
  }
  const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  time_t at = 0;
  time_t* when = nullptr;
  if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME) != 0) {
    at = X509_VERIFY_PARAM_get_time(param);
    when = &at;
  }
  const bool current = X509_cmp_time(X509_get0_notBefore(candidate), when) < 0 &&
                       X509_cmp_time(X509_get0_notAfter(candidate), when) > 0;
  return current ? 3 : 2;
}

// The verification's issuer lookup: every candidate of the directories, then, when none of
// them fits, every candidate of the bundles; the best fit wins, the latest expiry among equals.
int getIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  *issuer = nullptr;
  TrustIndex* index = indexOf(X509_STORE_CTX_get0_store(ctx));
  if (index == nullptr) return 0;
  const X509_NAME* name = X509_get_issuer_name(cert);
  X509* best = nullptr;
  int bestFit = 0;
  const auto consider = [&](const std::vector<X509*>& candidates) {
    for (X509* c : candidates) {
      const int fit = issuerFit(ctx, cert, c);
      if (fit > bestFit ||
          (fit == bestFit && fit > 0 &&
           ASN1_TIME_compare(X509_get0_notAfter(c), X509_get0_notAfter(best)) > 0)) {
        best = c;
        bestFit = fit;
      }
    }
  };
  consider(index->fromDirs(name));
  if (bestFit < 3) consider(index->fromBundles(name));
  if (best == nullptr) return 0;
  X509_up_ref(best);
  *issuer = best;
  return 1;
}

// Certificates of subject `name` in the store, for the checks that ask whether a certificate
// is itself trusted: the directories', else the bundles'.
STACK_OF(X509) * lookupCerts(X509_STORE_CTX* ctx, const X509_NAME* name) {
  TrustIndex* index = indexOf(X509_STORE_CTX_get0_store(ctx));
  if (index == nullptr) return nullptr;
  auto found = index->fromDirs(name);
  if (found.empty()) found = index->fromBundles(name);
  if (found.empty()) return nullptr;
  STACK_OF(X509)* out = sk_X509_new_null();
  if (out == nullptr) return nullptr;
  for (X509* c : found) {
    if (X509_up_ref(c) != 1) continue;
    if (sk_X509_push(out, c) <= 0) X509_free(c);
  }
  return out;
}

}  // namespace

void X509StoreFree::operator()(X509_STORE* s) const { X509_STORE_free(s); }

void cryptoReady() {
#ifdef NC_STATIC_BUILD
  static const bool ready = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
#else
  static const bool ready = OPENSSL_init_ssl(0, nullptr) == 1;
#endif
  (void)ready;
}

TrustLocations systemTrustLocations() {
  cryptoReady();
  TrustLocations where;
  if (const char* file = nonEmptyEnv(X509_get_default_cert_file_env())) {
    where.files.emplace_back(file);
    where.filesVariable = X509_get_default_cert_file_env();
  } else {
    takeFirstExisting(X509_get_default_cert_file(), kBundleFiles, S_IFREG, where.files);
  }
  if (const char* dirs = nonEmptyEnv(X509_get_default_cert_dir_env())) {
    std::string_view list = dirs;
    while (!list.empty()) {
      const auto colon = list.find(':');
      const auto dir = list.substr(0, colon);
      if (!dir.empty()) where.dirs.emplace_back(dir);
      list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    where.dirsVariable = X509_get_default_cert_dir_env();
  } else {
    takeFirstExisting(X509_get_default_cert_dir(), kCertDirs, S_IFDIR, where.dirs);
  }
  return where;
}

Expected<X509StorePtr> newTrustStore(const TrustLocations& where) {
  cryptoReady();
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail("creating a certificate store");
  auto* index = new TrustIndex(where);
  if (X509_STORE_set_ex_data(store.get(), indexSlot(), index) != 1) {
    delete index;
    return fail("creating a certificate store");
  }
  X509_STORE_set_get_issuer(store.get(), getIssuer);
  X509_STORE_set_lookup_certs(store.get(), lookupCerts);
  ERR_clear_error();
  return store;
}

Expected<X509_STORE*> systemTrustStore() {
  static Expected<X509StorePtr> shared = newTrustStore(systemTrustLocations());
  if (!shared) return std::unexpected(shared.error());
  return shared->get();
}

TrustReadingDeadline::TrustReadingDeadline(X509_STORE* store, const Deadline& deadline)
    : store_(store), previous_(nullptr) {
  if (TrustIndex* index = indexOf(store_)) {
    previous_ = index->deadline();
    index->readUntil(&deadline);
  }
}

TrustReadingDeadline::~TrustReadingDeadline() {
  if (TrustIndex* index = indexOf(store_)) index->restoreDeadline(previous_);
}

TrustReading trustReading(X509_STORE* store) {
  TrustIndex* index = indexOf(store);
  return index != nullptr ? index->reading() : TrustReading{};
}

}  // namespace nc::platform
