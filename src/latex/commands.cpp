/*
 * Binds the page's LaTeX build command to the compile coroutine and turns its outcome into a
 * reply.
 */
#include "latex/commands.hpp"

#include "latex/compile.hpp"
#include "core/dispatcher.hpp"
#include "project/roots.hpp"

namespace oskel {

void register_latex_commands(CommandTable& table) {
  table.add_async("latex_compile", [](Call& call) -> asio::awaitable<Reply> {
    std::string root = call.path("root");
    std::string main_tex = call.path("mainTexPath");
    bool background = call.flag("background");
    auto roots = call.inject<ProjectRoots>("roots");
    // The last argument is `progress`, hence the negation: a background compile gets no progress
    // sink.
    latex::CompileOutcome outcome =
        co_await latex::compile_latex(call.app(), *roots, call.window(), root, main_tex, !background);
    // A compile stopped by a newer one also ends here.
    if (!outcome.result) co_return Reply::error(outcome.error);
    co_return Reply::value(*outcome.result);
  });
}

}  // namespace oskel
