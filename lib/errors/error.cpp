// Error text along the cause chain, and the kind found along it.

#include "errors/error.h"

namespace nc {

std::string Error::text() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    if (!out.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace nc
