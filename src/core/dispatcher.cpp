#include "core/dispatcher.hpp"

#include "lib/log.hpp"

namespace oskel {

void CommandTable::add_sync(std::string name, SyncHandler fn) {
  Command c{name, std::move(fn), {}};
  commands_.insert_or_assign(std::move(name), std::move(c));
}

void CommandTable::add_async(std::string name, AsyncHandler fn) {
  Command c{name, {}, std::move(fn)};
  commands_.insert_or_assign(std::move(name), std::move(c));
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

std::string payload_too_deep() {
  return "invalid command payload: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// Wraps the host's responder so that the page hears exactly one reply.
Responder once(Responder inner) {
  auto done = std::make_shared<std::atomic_bool>(false);
  return [inner = std::move(inner), done](Reply r) {
    if (!done->exchange(true) && inner) inner(std::move(r));
  };
}

Reply internal_error(const std::string& name, const char* what) {
  logging::get("oskel_desktop_lib::dispatcher")->error("[dispatch] command {} failed: {}", name, what);
  return Reply::error(std::string("internal error: ") + what);
}

// A payload that is not an object is treated as an empty one is not safe:
// required keys would be reported missing with a misleading text. Say so.
std::optional<json> parse_payload(const std::string& text, std::string& error) {
  if (text.empty()) return json::object();
  if (json_nesting_exceeds(text)) {
    error = payload_too_deep();
    return std::nullopt;
  }
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    error = "invalid command payload: expected a JSON object";
    return std::nullopt;
  }
  return v;
}

Reply run_sync(const Command& cmd, Call& call) {
  try {
    return cmd.sync(call);
  } catch (const ArgError& e) {
    return Reply::error(e.what());
  } catch (const std::exception& e) {
    return internal_error(cmd.name, e.what());
  } catch (...) {
    return internal_error(cmd.name, "unknown exception");
  }
}

}  // namespace

bool invoke_dispatcher(App& app, const CommandTable& table, IncomingCall in) {
  const Command* cmd = table.find(in.name);
  if (!cmd) return false;
  Responder respond = once(std::move(in.respond));
  if (cmd->sync) {
    std::string error;
    auto payload = parse_payload(in.payload, error);
    if (!payload) {
      respond(Reply::error(error));
      return true;
    }
    Call call(app, std::move(in.name), std::move(*payload), std::move(in.window));
    respond(run_sync(*cmd, call));
    return true;
  }
  // Task commands parse their payload on the worker: the main thread only routes,
  // and hands the task over to the pool without taking the io_context's lock.
  // The task answers as its last step, on its own thread: a completion
  // handler would be posted once more when the command never suspended,
  // waking another worker only to pass the reply on.
  auto incoming = std::make_shared<IncomingCall>(std::move(in));
  app.runtime().hand_over([&app, cmd, incoming, respond = std::move(respond)]() mutable {
    asio::co_spawn(
        app.executor(),
        [&app, cmd, incoming, respond = std::move(respond)]() -> asio::awaitable<void> {
          Reply reply;
          try {
            std::string error;
            auto payload = parse_payload(incoming->payload, error);
            if (!payload) {
              reply = Reply::error(error);
            } else {
              Call call(app, std::move(incoming->name), std::move(*payload), std::move(incoming->window));
              auto running = cmd->async(call);
              reply = co_await std::move(running);
            }
          } catch (const ArgError& e) {
            reply = Reply::error(e.what());
          } catch (const std::exception& e) {
            reply = internal_error(cmd->name, e.what());
          } catch (...) {
            reply = internal_error(cmd->name, "unknown exception");
          }
          respond(std::move(reply));
        },
        [name = cmd->name](std::exception_ptr ep) {
          // Only the host's responder itself can have thrown here.
          if (!ep) return;
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            logging::get("oskel_desktop_lib::dispatcher")->error("[dispatch] reply to {} failed: {}", name, e.what());
          } catch (...) {
            logging::get("oskel_desktop_lib::dispatcher")->error("[dispatch] reply to {} failed", name);
          }
        });
  });
  return true;
}

}  // namespace oskel
