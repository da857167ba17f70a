/*
 * Packs the root, the reason and the changed paths into one JSON object and emits it through the
 * app.
 */
#include "project/changed.hpp"

#include "core/app.hpp"

namespace oskel {

void emit_project_changed(App& app, std::string_view root, std::string_view reason,
                          const std::vector<std::string>& paths) {
  json payload = json::object();
  payload["root"] = std::string(root);
  payload["reason"] = std::string(reason);
  payload["paths"] = paths;
  app.emit(kProjectChanged, payload);
}

}  // namespace oskel
