// The roots at a store's locations, found by subject as a verification asks for them and read
// within the deadline of the probe that asks: hashed directories looked up by name, bundles
// scanned once and indexed by subject hash, and what went wrong on the way.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pem_scan.h"
#include "platform/deadline.h"
#include "platform/fd.h"
#include "platform/openssl_owners.h"
#include "platform/trust_locations.h"

namespace nc::platform {

// What reading a store's locations ran into, for the text of a failed verification.
struct TrustReading {
  // Reading stopped at a deadline before the store was searched through.
  bool timedOut = false;
  // The location being read then.
  std::string readingWhere;
  // Not a single root anywhere: no bundle certificate and no hash-named directory entry.
  bool noRoots = false;
  // What is wrong with the locations, worded for a report line ("SSL_CERT_FILE names
  // /x.pem: no such file or directory", "/etc/ssl/cert.pem: 1 malformed certificate
  // skipped"), escaped; empty when nothing is.
  std::vector<std::string> problems;
};

// The roots of one store: the directories looked up by subject hash, the bundles read and
// indexed by subject hash on the first miss, and what went wrong on the way. Files are opened
// without blocking and only regular files are read; a bundle is read block by block, every
// certificate that parses is kept (a malformed block is skipped and counted), and its
// certificates are indexed by subject, not held in memory.
class TrustIndex {
 public:
  explicit TrustIndex(TrustLocations where);

  // Reading from now on stops at `d` (none: no limit); a new probe starts with no time-out.
  void readUntil(const Deadline* d);
  const Deadline* deadline() const { return deadline_; }
  // Back to an earlier deadline; what the last reading ran into stays for reading().
  void restoreDeadline(const Deadline* d) { deadline_ = d; }

  // The directories' certificates of subject `name`, owned by the index.
  std::vector<X509*> fromDirs(const X509_NAME* name);
  // The bundles' certificates of subject `name`, owned by the index: the bundles are indexed
  // first, as far as the deadline lets (none when it cut the indexing short).
  std::vector<X509*> fromBundles(const X509_NAME* name);

  TrustReading reading() const;

 private:
  struct Indexed {
    std::size_t file;
    std::uint64_t offset;
    std::size_t length;
  };

  bool outOfTime(const std::string& where);
  void note(std::string problem);
  std::string named(const std::string& variable, const std::string& path) const;
  bool readDirs(unsigned long hash, std::vector<X509Ptr>& found);
  void readDirFile(int fd, const std::string& path, std::vector<X509Ptr>& found);
  bool indexBundles();
  void nextFile();
  bool indexFile(int fd, const std::string& path);
  X509Ptr readIndexed(const Indexed& at);
  bool anyHashLink() const;

  const Deadline* deadline_ = nullptr;
  TrustLocations where_;
  std::vector<int> dirUsable_;  // -1 not yet looked at, 0 unusable, 1 a directory
  std::unordered_map<unsigned long, std::vector<X509Ptr>> dirCache_;

  std::vector<UniqueFd> openFiles_;
  std::size_t fileAt_ = 0;
  PemScanner scanner_;  // of the bundle at fileAt_
  bool bundlesDone_ = false;
  std::unordered_multimap<unsigned long, Indexed> index_;
  std::vector<std::size_t> malformed_;
  std::unordered_map<unsigned long, std::vector<X509Ptr>> bundleCache_;

  std::vector<std::string> problems_;
  bool timedOut_ = false;
  std::string readingWhere_;
};

}  // namespace nc::platform
