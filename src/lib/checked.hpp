#pragma once
// A value, or the message that refused it: the result of every internal step
// that can fail with a text for the user.
#include <optional>
#include <string>

namespace oskel {

template <class T>
class Checked {
 public:
  Checked(T value) : value_(std::move(value)) {}
  /// An empty failure, for containers and futures that need a default.
  Checked() = default;
  static Checked fail(std::string message) {
    Checked c;
    c.error_ = std::move(message);
    return c;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace oskel
