#pragma once
// End-to-end test channel, enabled only by OSKEL_TEST_CONTROL=<socket path>:
// one JSON object per line in, one reply per line out. Ops: "eval" (an async
// function body run in the page; its JSON result comes back), "window"
// (state of window `main`), "toplevels" (the other windows shown: dialogs, menus), "close"
// (the user closing it), "exit".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace oskel::host {

class TestControl {
 public:
  struct Target {
    std::function<WebKitWebView*()> view;
    std::function<GtkWidget*()> window;
    std::function<void()> close_window;
    std::function<void(int)> exit;
  };

  TestControl(std::string socket_path, Target target);
  ~TestControl();

 private:
  struct Connection;
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
  void handle(Connection* conn, const std::string& line);

  std::string socket_path_;
  Target target_;
  GSocketService* service_ = nullptr;
};

}  // namespace oskel::host
