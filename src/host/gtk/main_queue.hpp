#pragma once
// Work handed to the main thread from any thread, and the main loop's spin
// while a command's reply is due. GLib only: no GTK or WebKit here.
#include <functional>

namespace oskel::host {

/// Made once on the main thread before its loop runs.
void init_main_queue();

/// Runs `fn` on the main thread: at once when called there, else from the
/// main loop, in the order of the calls, even inside a nested loop.
void invoke_on_main(std::function<void()> fn);

/// A command's reply is due: the main loop polls without sleeping for a
/// short while, until `reply_arrived` has been called for every reply due.
void expect_reply();
void reply_arrived();

}  // namespace oskel::host
