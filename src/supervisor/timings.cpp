/*
 * Copies a set of waits and multiplies each one by the same factor, leaving the original as it
 * was.
 */
#include "supervisor/timings.hpp"

namespace oskel::supervisor {

Timings Timings::scaled(double factor) const {
  // The cast drops the fraction, so 250 ms scaled by 0.001 becomes 0 ms.
  auto s = [factor](milliseconds d) { return milliseconds(static_cast<int64_t>(static_cast<double>(d.count()) * factor)); };
  Timings t = *this;
  for (milliseconds* d : {&t.probe_timeout, &t.first_probe_gap, &t.max_probe_gap, &t.startup_budget,
                          &t.liveness_interval, &t.crash_window, &t.backoff_base, &t.backoff_cap, &t.stop_term_wait,
                          &t.stop_kill_wait, &t.attach_budget, &t.attach_first_gap, &t.attach_max_gap,
                          &t.connection_wait, &t.connection_poll}) {
    *d = s(*d);
  }
  return t;
}

}  // namespace oskel::supervisor
