/*
 * Turns the page's JSON arguments into dialog options, hands them to the host, and turns the
 * chosen paths back into a JSON reply. Mistyped arguments are not reported as errors, so the
 * dialog still opens.
 */
#include "host/open_dialog_plugin.hpp"

#include <utility>

namespace oskel {

namespace {

bool flag(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

host::OpenDialog open_dialog_options(const json& args) {
  host::OpenDialog options;
  if (!args.is_object()) return options;
  if (auto it = args.find("title"); it != args.end() && it->is_string()) options.title = it->get<std::string>();
  options.multiple = flag(args, "multiple");
  options.directory = flag(args, "directory");
  if (auto it = args.find("defaultPath"); it != args.end() && it->is_string()) options.start_dir = it->get<std::string>();
  if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      host::DialogFilter filter;
      if (auto name = f.find("name"); name != f.end() && name->is_string()) filter.name = name->get<std::string>();
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      // Non-string extensions were skipped above: [1, "bib"] keeps "bib", while [1] leaves the
      // list empty and the whole filter is dropped.
      if (!filter.extensions.empty()) options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

json open_dialog_reply(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  // Cancelling and an empty list both give null, so front() below has an element. With `multiple`,
  // a single choice is still a list of one.
  if (!paths || paths->empty()) return nullptr;
  if (multiple) return json(*paths);
  return json(paths->front());
}

void run_open_dialog_plugin(host::Host& host, const json& args, std::function<void(Reply)> done) {
  host::OpenDialog options = open_dialog_options(args);
  // Read before `options` is moved away; the callback needs it to shape the reply.
  bool multiple = options.multiple;
  host.open_dialog(std::move(options), [done = std::move(done), multiple](std::optional<std::vector<std::string>> paths) {
    done(Reply::value(open_dialog_reply(paths, multiple)));
  });
}

}  // namespace oskel
