#pragma once
// How coroutines are written here, because GCC 12 (Debian 12's compiler)
// miscompiles some shapes of C++20 coroutine code. Every workaround in the
// tree follows one of these rules and points here instead of explaining again.
//
// 1. No structured bindings of a co_await's result: take the tuple and use
//    std::get (`std::tuple<error_code, size_t> got = co_await ...;`).
// 2. No temporary with a destructor inside a co_await expression: GCC 12 may
//    destroy it twice. Name the awaitable first and await the name:
//      auto pending = engine_request(app, path, std::move(body), limit);
//      EngineResult r = co_await std::move(pending);
//    Arguments that own memory (strings, JSON, paths) are built before that
//    line, not inside the call.
// 3. A lambda handed to run_blocking (or co_spawn) that owns anything is a
//    named local moved in, never written inline in the co_await; a lambda
//    that captures only references (to the frame, which outlives the await)
//    or pointers is safe either way.
// 4. Values that travel into an async_initiate travel as its arguments, not
//    as captures of coroutine parameters (which GCC 12 may move from twice).
// 5. Functions that return an awaitable but only forward to another are
//    plain functions, not coroutines: they take what they need by value or
//    shared ownership at once, so nothing refers to a parameter copy later.
