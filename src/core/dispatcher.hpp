#pragma once
// The single entry point for the page's named commands: one table of names,
// argument extraction with the shared error texts, inline or task execution,
// and exactly one reply per call.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/app.hpp"
#include "lib/json.hpp"

namespace oskel {

/// One reply to the page: JSON text, raw bytes, or an error message.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string body;

  static Reply value(const json& v) { return {Kind::Json, dump_json(v)}; }
  static Reply value(const ordered_json& v) { return {Kind::Json, dump_json(v)}; }
  static Reply null() { return {Kind::Json, "null"}; }
  static Reply bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
  static Reply error(std::string message) { return {Kind::Error, std::move(message)}; }
  bool is_error() const { return kind == Kind::Error; }
};

/// An argument that could not be extracted; `what()` is the full message.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A call as a handler sees it: its name, payload, calling window and the
/// application. Extraction helpers throw ArgError with the shared texts.
class Call {
 public:
  Call(App& app, std::string name, json payload, std::string window)
      : app_(app), name_(std::move(name)), payload_(std::move(payload)), window_(std::move(window)) {}

  App& app() const { return app_; }
  const std::string& name() const { return name_; }
  const std::string& window() const { return window_; }
  const json& payload() const { return payload_; }

  /// Injected managed state; ArgError when it was never registered.
  template <class T>
  std::shared_ptr<T> inject(const char* key) const {
    auto v = app_.state<T>();
    if (!v) throw ArgError("state `" + std::string(key) + "` is not managed for command `" + name_ + "`");
    return v;
  }

  /// A required sent argument converted to T.
  template <class T>
  T get(const char* key) const {
    auto it = payload_.find(key);
    if (it == payload_.end()) fail(key, "command " + name_ + " missing required key " + key);
    return convert<T>(key, *it);
  }

  /// An optional sent argument: absent or null gives nullopt.
  template <class T>
  std::optional<T> opt(const char* key) const {
    auto it = payload_.find(key);
    if (it == payload_.end() || it->is_null()) return std::nullopt;
    return convert<T>(key, *it);
  }

  std::string str(const char* key) const { return get<std::string>(key); }
  std::optional<std::string> opt_str(const char* key) const { return opt<std::string>(key); }
  /// A path or a name: as `str`, and refused when it holds a NUL, which the
  /// system would silently take as the end of the text.
  std::string path(const char* key) const { return no_nul(key, str(key)); }
  std::optional<std::string> opt_path(const char* key) const {
    auto v = opt_str(key);
    if (v) no_nul(key, *v);
    return v;
  }
  /// Absent, null and false are the same.
  bool flag(const char* key) const { return opt<bool>(key).value_or(false); }

 private:
  template <class T>
  T convert(const char* key, const json& v) const {
    try {
      check_unsigned<T>(v);
      return v.get<T>();
    } catch (const json::exception& e) {
      fail(key, e.what());
    }
  }
  // The JSON reader converts -1 or 1.5 to an unsigned silently; refuse them.
  template <class T>
  static void check_unsigned(const json& v) {
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
      if (!v.is_number_unsigned())
        throw json::type_error::create(302, std::string("type must be an unsigned integer, but is ") + v.type_name(),
                                       &v);
    } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
      if (v.is_array())
        for (const auto& item : v) check_unsigned<typename T::value_type>(item);
    }
  }
  const std::string& no_nul(const char* key, const std::string& v) const {
    if (v.find('\0') != std::string::npos) fail(key, "text contains a NUL character");
    return v;
  }
  [[noreturn]] void fail(const char* key, const std::string& cause) const {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + cause);
  }

  App& app_;
  std::string name_;
  json payload_;
  std::string window_;
};

using SyncHandler = std::function<Reply(Call&)>;
using AsyncHandler = std::function<asio::awaitable<Reply>(Call&)>;

struct Command {
  std::string name;
  SyncHandler sync;    // set for commands that run inline on the main thread
  AsyncHandler async;  // set for commands that run as a task
};

class CommandTable {
 public:
  void add_sync(std::string name, SyncHandler fn);
  void add_async(std::string name, AsyncHandler fn);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

/// Accepts exactly one reply; later ones are dropped.
using Responder = std::function<void(Reply)>;

/// A call as the host delivers it.
struct IncomingCall {
  std::string name;
  std::string payload;  // JSON text of the argument object
  std::string window;   // label of the calling window
  Responder respond;
};

/// Routes a call. False when the name is not a command (the call stays
/// unanswered; the host answers "Command NAME not found").
bool invoke_dispatcher(App& app, const CommandTable& table, IncomingCall call);

/// The refusal of a payload nested deeper than kMaxJsonDepth.
std::string payload_too_deep();

/// The host's answer to a name that no command has.
std::string command_not_found(std::string_view name);

}  // namespace oskel
