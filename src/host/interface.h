#ifndef BEXOLT_HOST_INTERFACE_H
#define BEXOLT_HOST_INTERFACE_H

#include "host/limits.h"
#include "host/options.h"
#include "sampler/sampler.h"

#include <cstddef>
#include <cstdint>

// Where a run starts beyond the data and sizes of CallArgs. With theta null
// it starts where interfaceRC starts: the newest component from the data and,
// when K > 1, the older ones from the state of K-1 components in CallArgs'
// chains. Otherwise from this full state of K components: theta (P), the
// free shifts (N-1), the weights (B) and every proposal scale; the bumps are
// CallArgs' vbumpstart either way. The adaptation state an earlier run ended
// with may be carried in (null: not carried): the shifts' scales (N-1), the
// walk's covariance (d*d) with its log scale, and the log scales of the
// moves of whole components, and the joint curve steps' covariances and
// log scales.
struct RunStart {
  const double* theta = nullptr;
  const double* shift = nullptr;
  const double* vweight = nullptr;
  const double* thetascale = nullptr;
  const double* vbumpscale = nullptr;
  const double* vweightscale = nullptr;
  const double* shiftscales = nullptr;
  const double* mvcov = nullptr;
  const double* mvscale = nullptr;
  const double* compscales = nullptr;
  const double* height = nullptr;       // 2N under kAmplitudeScale (null: all 0)
  const double* heightscale = nullptr;  // 2N under kAmplitudeScale (null: the set-up's)
  const double* curvestate = nullptr;
  const double* jointstate = nullptr;
  // The hops of curves (nhops rows of K + 2: curve, 0-based, then the
  // change of its shift and amplitudes), kept for the run.
  const double* hops = nullptr;
  int nhops = 0;
};

// The model of a call: its data, sizes and priors, with the options' model
// settings.
Model runmodel(const CallArgs& a, double* pnormtab, const RunOptions& opt);

// The scratch of the sorted sums (Workspace::order) for N curves of T points.
std::uint32_t* sortscratch(int N, int T);

// The length of every array a run reads or writes beyond the data, for N
// curves, K components, B bumps and the options: M stored rows, P
// parameters, d the walk's dimension (P + N - 1). An output of length 0 is
// not written by the run (lposts unless asked for, the walk's, the
// component moves' and the curve steps' unless they run).
struct RunSizes {
  std::size_t M, P, d;
  std::size_t theta, shift, vweight, vbump;  // the chains: M rows each
  std::size_t tunedscale, accrate, shiftscales, mvcov, mvscale, compscales, curvestate, jointstate,
      lposts;
  std::size_t heights, height;  // 2N under kAmplitudeScale, else 0; the chain: M rows
};
RunSizes runsizes(int N, int K, int B, const RunOptions& opt);

// One run, in one pass: checks the call and the start (an R error names what
// is wrong), sets up the starting state, checks that the sampler can move
// from it, and runs the sampler with R's generator state around it.
// args.niter, nburn and nsweep are opt's. Each array of `out` has
// runsizes()' length; a null one is not written, nor are the walk's and the
// component moves' when they do not run.
void runsampler(const CallArgs& args, double* pnormtab, const RunStart& start,
                const RunOptions& opt, const Chains& out);

#endif  // BEXOLT_HOST_INTERFACE_H
