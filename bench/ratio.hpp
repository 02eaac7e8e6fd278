#pragma once
// Speed of two operations measured in the same run, for benchmarks that report a ratio: the two
// run alternately in short rounds, each timed by the CPU time of the calling thread, so that the
// load of a shared machine falls on both alike.

#include <time.h>

#include <cstdint>

namespace tarnu_bench {

// CPU seconds used so far by the calling thread.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Rate {
  std::uint64_t calls = 0;
  double seconds = 0;
  double per_second() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// Calls `op` in growing batches until `seconds` of thread CPU time have passed; adds to `into`.
template <class Op>
void run_for(Rate& into, double seconds, Op&& op) {
  const double start = thread_cpu_seconds();
  double now = start;
  std::uint64_t batch = 1;
  while (now - start < seconds) {
    const double before = now;
    for (std::uint64_t i = 0; i < batch; ++i) op();
    into.calls += batch;
    now = thread_cpu_seconds();
    if (now - before < 0.002) batch *= 2;
  }
  into.seconds += now - start;
}

// Calls per CPU second of `a` and of `b`, alternating for `rounds` rounds of `seconds` each.
template <class A, class B>
void interleave(Rate& a_rate, Rate& b_rate, A&& a, B&& b, int rounds = 6, double seconds = 0.25) {
  for (int i = 0; i < rounds; ++i) {
    run_for(a_rate, seconds, a);
    run_for(b_rate, seconds, b);
  }
}

}  // namespace tarnu_bench
