/*
 * Turns event payloads into JSON text and passes them to the host; host, configuration and runtime
 * are held by reference and must outlive the App.
 */
#include "core/app.hpp"

namespace oskel {

App::App(host::Host& host, const AppConfig& config, Runtime& runtime)
    : host_(host), config_(config), runtime_(runtime) {}

void App::emit(std::string_view event, const json& payload) { host_.emit(event, dump_json(payload)); }

void App::emit(std::string_view event, const ordered_json& payload) { host_.emit(event, dump_json(payload)); }

void App::emit_to(std::string_view window, std::string_view event, const json& payload) {
  host_.emit_to(window, event, dump_json(payload));
}

}  // namespace oskel
