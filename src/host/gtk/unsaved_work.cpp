// Before the page goes (Quit, closing the window, a reload) the page stores text it keeps on a
// delay and lists what is still unsaved; with anything unsaved the user chooses, in GNOME's
// words and order, to close without saving, cancel, or save everything and go on. A terminate
// signal (a logout, `kill`) is a Quit; a second one while the question waits saves, then quits.
#include <memory>

#include "host/gtk/gtk_host_impl.hpp"
#include "lib/json.hpp"
#include "lib/log.hpp"

namespace oskel::host {

namespace {

auto logger() { return logging::get("oskel_desktop_lib::host"); }

// Page calls: the page's registry of unsaved work (renderer/src/bridge/unsavedWork.ts).
constexpr const char* kPrepareScript =
    "const u = window.__OSKEL_UNSAVED__; return u ? await u.prepare() : { unsaved: [] };";
constexpr const char* kSaveAllScript =
    "const u = window.__OSKEL_UNSAVED__; return u ? await u.saveAll() : { failed: [] };";
// Delayed text stored and every unsaved file saved, with no question: the answer to a second
// terminate signal. Nobody is there to resolve a file changed on disk: its edits go beside it.
constexpr const char* kStoreEverythingScript =
    "const u = window.__OSKEL_UNSAVED__; if (!u) return { failed: [] }; await u.prepare();"
    " return await u.saveAll({ unattended: true });";
// A page that does not answer must not keep the user from leaving for ever.
constexpr guint kPrepareLimitMs = 10000;
constexpr guint kSaveLimitMs = 60000;
// Whoever sends a second signal waits only so long (a logout kills what is left).
constexpr guint kSaveOnSignalLimitMs = 5000;
// Names listed in the dialog before "and N more".
constexpr std::size_t kListedNames = 8;

enum Response { kWithoutSaving = 1, kSave = 2 };

/// Runs an async function body in the page with a time limit; `done` gets its JSON value or
/// the error text, on the main thread.
void call_page(WebKitWebView* view, const char* body, guint limit_ms,
               std::function<void(std::optional<json>, std::string)> done) {
  struct Call {
    std::function<void(std::optional<json>, std::string)> done;
    GCancellable* cancel;
    guint timer;
  };
  auto* call = new Call{std::move(done), g_cancellable_new(), 0};
  call->timer = g_timeout_add_once(
      limit_ms, [](gpointer data) { g_cancellable_cancel(static_cast<GCancellable*>(data)); }, call->cancel);
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, call->cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        if (!g_cancellable_is_cancelled(call->cancel)) g_source_remove(call->timer);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
        std::optional<json> result;
        std::string message;
        if (!value) {
          message = g_cancellable_is_cancelled(call->cancel) ? "the page did not answer in time"
                    : error                                  ? error->message
                                                             : "the page's script failed";
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          json parsed = text ? json::parse(text, nullptr, false) : json();
          g_free(text);
          g_object_unref(value);
          if (parsed.is_object()) result = std::move(parsed);
          else message = "the page gave no answer";
        }
        g_object_unref(call->cancel);
        call->done(std::move(result), std::move(message));
      },
      call);
}

std::vector<std::string> string_list(const json& reply, const char* key) {
  std::vector<std::string> out;
  if (auto it = reply.find(key); it != reply.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

const char* verb(Leaving what) { return what == Leaving::Reload ? "reloading" : "closing"; }

const char* discard_label(Leaving what) {
  return what == Leaving::Reload ? "Reload _without Saving" : "Close _without Saving";
}

GtkWidget* warning_dialog(GtkWidget* parent, const std::string& primary, const std::string& secondary) {
  GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr,
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (!secondary.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  return dialog;
}

void add_styled_button(GtkWidget* dialog, const char* label, int response, const char* style) {
  GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), label, response);
  if (style) gtk_style_context_add_class(gtk_widget_get_style_context(button), style);
}

/// Shows `dialog` and hands its response to `on_response` once; closing it counts as Cancel.
void run_dialog(GtkWidget* dialog, std::function<void(int)> on_response) {
  struct Pending {
    std::function<void(int)> on_response;
    bool answered = false;
  };
  auto* pending = new Pending{std::move(on_response)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (p->answered) return;
        p->answered = true;
        // Destroying the dialog frees `p`: take the callback first.
        auto on_response = std::move(p->on_response);
        gtk_widget_destroy(GTK_WIDGET(d));
        on_response(response);
      }),
      pending, nullptr, GConnectFlags{});
  // Destroyed unanswered (its window went): nothing was chosen.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (!p->answered) {
          p->answered = true;
          p->on_response(GTK_RESPONSE_CANCEL);
        }
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

std::string unsaved_question(Leaving what, const std::vector<std::string>& names) {
  if (names.size() == 1) return "Save changes to “" + names.front() + "” before " + verb(what) + "?";
  return "There are " + std::to_string(names.size()) + " files with unsaved changes. Save changes before " +
         verb(what) + "?";
}

std::string unsaved_detail(const std::vector<std::string>& names) {
  if (names.size() == 1) return "If you don’t save, your changes will be permanently lost.";
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kListedNames; ++i) text += names[i] + "\n";
  if (names.size() > kListedNames) text += "and " + std::to_string(names.size() - kListedNames) + " more\n";
  return text + "\nIf you don’t save, all your changes will be permanently lost.";
}

void GtkHost::Impl::confirm_leaving(Leaving what, std::function<void()> proceed) {
  if (leaving) return;  // a question is open already: that one decides
  if (!view) return proceed();
  leaving = true;
  leaving_what = what;
  auto go = std::make_shared<std::function<void()>>(std::move(proceed));
  call_page(view, kPrepareScript, kPrepareLimitMs, [this, what, go](std::optional<json> reply, std::string error) {
    if (!reply) {
      logger()->error("[host] could not ask the page about unsaved work: {}", error);
      GtkWidget* dialog = warning_dialog(window, "Unsaved changes could not be checked",
                                         "The page did not say whether changes are unsaved (" + error +
                                             "). If you go on, unsaved changes may be lost.");
      add_styled_button(dialog, discard_label(what), kWithoutSaving, "destructive-action");
      add_styled_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      run_dialog(dialog, [this, go](int response) {
        end_question();
        if (response == kWithoutSaving) (*go)();
      });
      return;
    }
    std::vector<std::string> names = string_list(*reply, "unsaved");
    if (names.empty()) {
      end_question();
      return (*go)();
    }
    if (!window) {
      end_question();
      return;
    }
    GtkWidget* dialog = warning_dialog(window, unsaved_question(what, names), unsaved_detail(names));
    add_styled_button(dialog, discard_label(what), kWithoutSaving, "destructive-action");
    add_styled_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    add_styled_button(dialog, names.size() == 1 ? "_Save" : "_Save All", kSave, "suggested-action");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kSave);
    run_dialog(dialog, [this, go](int response) {
      if (response == kWithoutSaving) {
        end_question();
        return (*go)();
      }
      if (response != kSave || !view) {
        end_question();
        return;
      }
      call_page(view, kSaveAllScript, kSaveLimitMs, [this, go](std::optional<json> reply, std::string error) {
        std::vector<std::string> failed = reply ? string_list(*reply, "failed") : std::vector<std::string>{error};
        if (failed.empty()) {
          end_question();
          return (*go)();
        }
        std::string detail;
        for (const auto& f : failed) detail += (detail.empty() ? "" : "\n") + f;
        logger()->error("[host] saving before leaving the page failed: {}", detail);
        GtkWidget* dialog = warning_dialog(window, "Not all changes could be saved", detail);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
        run_dialog(dialog, [this](int) { end_question(); });
      });
    });
  });
}

void GtkHost::Impl::quit_after_confirming() {
  confirm_leaving(Leaving::Quit, [this] { self.request_exit(0); });
}

void GtkHost::Impl::end_question() {
  leaving = false;
  signalled_in_question = false;
  if (!quit_after_question) return;
  quit_after_question = false;
  // After the answer has been carried out (the window closed, the page reloaded).
  g_idle_add_once([](gpointer data) { static_cast<Impl*>(data)->quit_after_confirming(); }, this);
}

void GtkHost::Impl::on_terminate_signal() {
  if (exiting || ending_on_signal) return;
  if (!leaving) {
    // As Quit: asked about unsaved work, or at once with none.
    signalled_in_question = true;
    return quit_after_confirming();
  }
  if (!signalled_in_question) {
    // The user's own question is open and decides first; after one about closing the window or
    // reloading, this quit is asked in turn.
    logger()->info("[host] terminate signal while a question about unsaved work is open: quitting after it");
    signalled_in_question = true;
    quit_after_question = leaving_what != Leaving::Quit;
    return;
  }
  // The sender insists while the question waits. Rather than lose the edits, do what the
  // question's default does: save everything, then quit, whatever the save's outcome.
  ending_on_signal = true;
  logger()->warn("[host] second terminate signal while asking about unsaved work: saving it, then quitting");
  if (!view) return self.request_exit(0);
  call_page(view, kStoreEverythingScript, kSaveOnSignalLimitMs, [this](std::optional<json> reply, std::string error) {
    std::vector<std::string> failed = reply ? string_list(*reply, "failed") : std::vector<std::string>{error};
    for (const auto& f : failed) logger()->error("[host] unsaved work could not be saved before quitting: {}", f);
    if (reply)
      for (const auto& note : string_list(*reply, "notes")) logger()->warn("[host] before quitting: {}", note);
    if (failed.empty()) logger()->info("[host] unsaved work saved before quitting");
    self.request_exit(0);
  });
}

bool GtkHost::Impl::hold_close() {
  if (close_confirmed) {
    close_confirmed = false;
    return false;
  }
  confirm_leaving(Leaving::CloseWindow, [this] {
    if (!window) return;
    close_confirmed = true;
    gtk_window_close(GTK_WINDOW(window));
  });
  return true;
}

bool GtkHost::Impl::hold_reload(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_RELOAD || !view) return false;
  // Only a reload of the page itself replaces the page.
  auto document = [](std::string uri) { return uri.substr(0, uri.find('#')); };
  const char* current = webkit_web_view_get_uri(view);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!current || !target || document(current) != document(target)) return false;
  if (reload_confirmed) {
    reload_confirmed = false;
    return false;
  }
  confirm_leaving(Leaving::Reload, [this] {
    if (!view) return;
    reload_confirmed = true;
    webkit_web_view_reload(view);
  });
  return true;
}

}  // namespace oskel::host
