#pragma once
// Files dragged onto the page from outside the application: the drop goes to
// the host's listener and then to the page as one `kDragDropEvent`, and
// WebKit's own file drop never sees it. Drags that start inside the page,
// and drags without files, stay with WebKit.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "host/host.hpp"

namespace oskel::host {

/// Takes over external file drags on `view`. `deliver` gets every
/// enter/over/drop/leave; `emit` sends the drop to the page after it.
void install_drop_target(WebKitWebView* view, std::string window_label,
                         std::function<void(const DragDropEvent&)> deliver,
                         std::function<void(std::string_view event, std::string payload)> emit);

/// The page payload of a drop: {"paths": [...], "position": {"x", "y"}, "type": "drop"}.
std::string drop_payload(const DragDropEvent& event);

}  // namespace oskel::host
