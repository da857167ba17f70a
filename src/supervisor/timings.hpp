#pragma once
// Every wait of the supervisor, in one place so tests can scale them down.
#include <chrono>

namespace oskel::supervisor {

using std::chrono::milliseconds;

struct Timings {
  milliseconds probe_timeout{4'000};
  milliseconds first_probe_gap{500};
  milliseconds max_probe_gap{2'000};
  milliseconds startup_budget{60'000};
  milliseconds liveness_interval{10'000};
  milliseconds crash_window{180'000};
  milliseconds backoff_base{1'000};
  milliseconds backoff_cap{30'000};
  milliseconds stop_term_wait{5'000};
  milliseconds stop_kill_wait{500};
  milliseconds attach_budget{60'000};
  milliseconds attach_first_gap{500};
  milliseconds attach_max_gap{2'000};
  /// How long the request path waits for a ready engine, and how often it asks.
  milliseconds connection_wait{20'000};
  milliseconds connection_poll{250};

  /// Every duration multiplied by `factor` (tests run the same rules faster).
  Timings scaled(double factor) const;
};

inline constexpr int kLivenessMisses = 3;
inline constexpr size_t kCrashesInWindow = 5;
inline constexpr uint32_t kCrashStreak = 3;

}  // namespace oskel::supervisor
