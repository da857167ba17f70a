// Work that any thread pushes without a lock and one consumer takes whole,
// oldest first: hand-offs to a thread that must not wait on a lock the
// pushers take (the main loop, a spinning worker).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace oskel {

class PostedList {
 public:
  PostedList() = default;
  PostedList(const PostedList&) = delete;
  PostedList& operator=(const PostedList&) = delete;
  ~PostedList() { drop(); }

  /// Every operation is sequentially consistent: a pusher that then reads a
  /// flag, and a consumer that sets it and then asks `empty`, never both
  /// miss each other.
  void push(std::function<void()> fn) {
    auto* n = new Node{std::move(fn), head_.load(std::memory_order_relaxed)};
    while (!head_.compare_exchange_weak(n->next, n)) {
    }
  }

  bool empty() const { return head_.load() == nullptr; }

  /// Hands each function pushed so far to `take`, oldest first; how many.
  template <class Take>
  size_t take_all(Take&& take) {
    Node* list = head_.exchange(nullptr);
    Node* oldest_first = nullptr;
    while (list) {
      Node* next = list->next;
      list->next = oldest_first;
      oldest_first = list;
      list = next;
    }
    size_t taken = 0;
    while (oldest_first) {
      std::unique_ptr<Node> n(oldest_first);
      oldest_first = n->next;
      take(std::move(n->fn));
      ++taken;
    }
    return taken;
  }

  /// Drops what was pushed, unrun.
  void drop() {
    for (Node* n = head_.exchange(nullptr); n;) delete std::exchange(n, n->next);
  }

 private:
  struct Node {
    std::function<void()> fn;
    Node* next;
  };
  std::atomic<Node*> head_{nullptr};
};

}  // namespace oskel
