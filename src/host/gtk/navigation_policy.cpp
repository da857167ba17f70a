// The window never leaves the application's scheme: links the opener admits
// go to the system's handler, everything else is refused.
#include "config/app_config.hpp"
#include "host/gtk/gtk_host_impl.hpp"
#include "lib/log.hpp"

namespace oskel::host {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  const bool own_page = uri.starts_with(impl->origin + "/");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_page) {
    // A reload with unsaved work waits for the user's answer and is done again if they agree.
    if (!impl->hold_reload(action)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (opener_allows(uri)) {
    impl->self.open_url(uri);
  } else if (!own_page) {
    logging::get("oskel_desktop_lib::host")->warn("[host] blocked navigation to {}", uri);
  }
  return TRUE;
}

}  // namespace

void install_navigation_policy(WebKitWebView* view, GtkHost::Impl* impl) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
}

}  // namespace oskel::host
