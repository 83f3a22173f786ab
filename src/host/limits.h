#ifndef BEXOLT_HOST_LIMITS_H
#define BEXOLT_HOST_LIMITS_H

#include <cstddef>

// Limits of one call of the sampler. Sizes and counts are held in 32 bits,
// and R hands .C no vector longer than 2^31 - 1 elements, so every array the
// call reads or writes must fit that: P = (N+2)K+1, N*T, 29K(N+2) and the
// chains M*P, M*(N-1) and M*3B. Acceptance counts must not wrap within one
// 30-iteration window: 30 * nsweep * max(1, K-1) < 2^32.
constexpr long long kMaxLength = 2147483647LL;
constexpr long long kMaxWindowCount = 4294967295LL;

// The scalars and sizes of one call, as read from the host's vectors.
struct CallArgs {
  const double* tobs;
  const double* yobs;
  int N, T, niter, nsweep, nburn, B, K;
  const double* vbumpstart;
  double priorsd;
  const double* priortab;
  const double* thetachain;
  const double* shiftchain;
  const double* vweightchain;
  const double* tunedscale;
  // N*T, 1 where a point was observed, 0 where it is missing; null when
  // every point was (host/setup.h, observedpoints()).
  const unsigned char* observed = nullptr;
  // The bound of the free shifts as a fraction of the time range (the run's
  // option `shiftbound`; interfaceRC's quarter).
  double shiftbound = 0.25;
};

// Checks the sizes and counts of a call against the limits above, before
// any array is read. Returns true when they hold; otherwise writes a message
// naming the argument and the limit into msg.
bool checksizes(const CallArgs& a, char* msg, std::size_t len);

// Checks a call against the limits above and the state the sampler needs to
// start from (ordered, spaced bumps; with K > 1 an older state inside its
// bounds). Returns true when the call may run; otherwise writes a message
// naming the argument and the limit into msg.
bool checkcall(const CallArgs& a, char* msg, std::size_t len);

// The same for a run continued from a full state of K components: theta (P),
// free shifts (N-1), weights (B) and every proposal scale.
bool checkcontinue(const CallArgs& a, const double* theta, const double* shift,
                   const double* vweight, const double* thetascale, const double* vbumpscale,
                   const double* vweightscale, char* msg, std::size_t len);

#endif  // BEXOLT_HOST_LIMITS_H
