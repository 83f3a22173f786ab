#ifndef BEXOLT_HOST_OPTIONS_H
#define BEXOLT_HOST_OPTIONS_H

#include <cstddef>

#include "model/state.h"
#include "sampler/sampler.h"

// The options of one run of the sampler, as runRC() takes them from R by
// name. Every option but the run's length has a neutral value, and with
// every option neutral a run is interfaceRC's: the cached evaluation, the
// log-likelihood unweighted, one thread, the console line for progress,
// fixed shift scales, no random walk, the table's densities in the Hastings
// corrections, the joint move of the older components, no moves of whole
// components, raw values compared, the prior as a product and the pair terms
// added in pair order, one by one, no joint curve steps, shifts within a
// quarter of the time range. The table in options.cpp is the one home
// of every option's name, kind, range and neutral value.
struct RunOptions {
  int niter = -1, nburn = -1, nsweep = -1;  // required: no neutral value
  int path = 1;             // 0: likely() for every proposal; 1: the cached evaluation
  bool lposts = false;      // keep the log posterior of the start and of every iteration
  double weight = 1.0;      // on the log-likelihood, the priors unweighted
  int threads = 1;          // evaluations over every pair split over this many threads
  int progress = 0;         // > 0: the R progress function every that many iterations
  bool adaptshift = false;  // each shift's proposal scale adapts during burn-in
  int mvsteps = 0;          // random-walk proposals after each sweep
  bool mvonly = false;      // the walk alone moves the warp and sigma after the warm-up
  bool exactq = false;      // Hastings corrections from the density each draw has
  bool freeolder = false;   // the older components element by element
  int compmoves = 0;        // moves of whole components (see compkinds())
  int amplitude = 0;        // 0: raw values; 1: an offset per ordered pair integrated out;
                            // 2: an offset and a log scale per curve, sampled
  bool logprior = false;    // the log prior as a sum of log densities
  bool exactsum = false;    // the pair terms totalled exactly, in no order
  bool sortedsum = false;   // the pair sums from one sorted sweep, O(NT log NT)
  bool curvestep = false;   // a joint step on each curve's shift and amplitudes per sweep
  bool compjoint = false;   // a joint step on each component's centre, ends and level per sweep
  bool mvscreen = false;    // the walk's proposals screened by its Gaussian before evaluation
  // The free shifts' bound, a fraction of the time range.
  double shiftbound = 0.25;
};

// The number of options in the table, and the name of option i (in the
// table's order, which is the order runRC() reports them in).
int optioncount();
const char* optionname(int i);

// Option i of `opt` as a double (flags as 0 and 1), and its kind: a flag
// (TRUE or FALSE), a whole number or a positive number.
double optionvalue(const RunOptions& opt, int i);
enum OptionKind { kOptionFlag, kOptionWhole, kOptionPositive };
OptionKind optionkind(int i);

// Sets option `name` to `value` (flags from 0 or 1). Returns false, with a
// message naming the option and what it takes, for an unknown name or a
// value outside the option's kind and range.
bool setoption(RunOptions* opt, const char* name, double value, char* msg, std::size_t len);

// What the options set in the model every evaluation reads (the amplitude
// terms, the prior in log space, the exact total of the pair terms) and in
// the sampler (everything else but the threads, the progress interval and
// the run's length, which the host acts on itself).
void applymodel(const RunOptions& opt, Model* m);
Options sampleroptions(const RunOptions& opt);

// True when every required option has been set; otherwise writes a message
// naming the first that has not.
bool optionscomplete(const RunOptions& opt, char* msg, std::size_t len);

#endif  // BEXOLT_HOST_OPTIONS_H
