// SHA-256 digests as lowercase hex, the form every pinned and served digest takes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kv::text {

// A digest over pieces as they arrive (a download, a file read in blocks), so the data never
// has to be held whole or read twice.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void add(std::string_view piece);
  // The digest of everything added; empty when it could not be computed, which matches no
  // digest anyone pins. Ends the digest: call once.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view data);

}  // namespace kv::text
