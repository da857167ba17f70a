// The host's own facilities that the page reaches as "plugin:<facility>|<op>":
// one route per name in a table. A route answers through `done` exactly once,
// at once or later (a dialog), on the main thread.
#include <map>

#include "host/open_dialog_plugin.hpp"
#include "config/app_config.hpp"
#include "host/gtk/gtk_host_impl.hpp"

namespace oskel::host {

namespace {

using Done = std::function<void(Reply)>;
using Route = void (*)(GtkHost::Impl& impl, const json& args, const Done& done);

void app_version(GtkHost::Impl& impl, const json&, const Done& done) { done(Reply::value(json(impl.config.version))); }

void opener_open_url(GtkHost::Impl& impl, const json& args, const Done& done) {
  std::string url = args.value("url", "");
  // Any page script can call this directly: the scope is enforced here, not in the page.
  if (!opener_allows(url)) return done(Reply::error("url not allowed by the opener scope: " + url));
  if (auto err = impl.self.open_url(url)) return done(Reply::error(*err));
  done(Reply::null());
}

void dialog_message(GtkHost::Impl& impl, const json& args, const Done& done) {
  std::string kind = args.value("kind", "info");
  impl.self.message_dialog(args.value("title", impl.config.product_name), args.value("message", ""),
                           kind == "error"     ? MessageKind::Error
                           : kind == "warning" ? MessageKind::Warning
                                               : MessageKind::Info);
  done(Reply::null());
}

// Answered once the user has closed the dialog; the page's call waits meanwhile.
void dialog_open(GtkHost::Impl& impl, const json& args, const Done& done) { run_open_dialog_plugin(impl.self, args, done); }

void process_exit(GtkHost::Impl& impl, const json& args, const Done& done) {
  int code = args.value("code", 0);
  invoke_on_main([&impl, code] { impl.self.request_exit(code); });
  done(Reply::null());
}

const std::map<std::string, Route, std::less<>>& routes() {
  static const std::map<std::string, Route, std::less<>> table = {
      {"plugin:app|version", app_version},
      {"plugin:dialog|message", dialog_message},
      {kOpenDialogPlugin, dialog_open},
      {"plugin:opener|open_url", opener_open_url},
      {"plugin:process|exit", process_exit},
  };
  return table;
}

}  // namespace

void GtkHost::Impl::plugin_command(const std::string& name, const std::string& body, Done done) {
  auto it = routes().find(name);
  if (it == routes().end()) return done(Reply::error(command_not_found(name)));
  // Page input: too deep a body is no object either.
  json args = parse_json_bounded(body);
  if (!args.is_object()) args = json::object();
  try {
    it->second(*this, args, done);
  } catch (const std::exception& e) {
    // A wrongly typed argument (json::type_error) must not end the application.
    done(Reply::error(e.what()));
  }
}

}  // namespace oskel::host
