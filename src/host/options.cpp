/*
 * Keeps the options of a run in one table and reaches them through it. setoption finds the row by
 * name, tests the value against the row's kind and range and then writes the field, while the
 * accessors by index and optionscomplete read fields back. Values travel as doubles whatever the
 * field's type, converted by two small functions that the row points to. applymodel and
 * sampleroptions then copy the filled RunOptions into the settings of the model and the sampler.
 */
#include "numeric/fparith.h"  // first: no fused multiply-adds

#include "host/options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A flag is 0 or 1, a whole number lies in [lo, hi], a positive number is
// finite and above 0.
using Kind = OptionKind;
constexpr Kind kFlag = kOptionFlag, kWhole = kOptionWhole, kPositive = kOptionPositive;

// One instance is made per field, so int, bool and double fields share one function type. The cast
// checks nothing, and converting a double outside the range of int is undefined, so allowed() has
// to pass first.
template <typename F, F RunOptions::*field>
void setfield(RunOptions* o, double v) {
  o->*field = static_cast<F>(v);
}

template <typename F, F RunOptions::*field>
double getfield(const RunOptions& o) {
  return static_cast<double>(o.*field);
}

struct Row {
  const char* name;
  Kind kind;
  // These bounds apply to whole numbers; allowed() ignores them for flags and positive numbers.
  int lo, hi;
  bool required;
  void (*set)(RunOptions*, double);
  double (*get)(const RunOptions&);
};

// The field is a template argument, which lets its setter and getter be plain function pointers
// with nothing to capture.
template <typename F, F RunOptions::*field>
constexpr Row row(const char* name, Kind kind, int lo = 0, int hi = 1, bool required = false) {
  return {name, kind, lo, hi, required, &setfield<F, field>, &getfield<F, field>};
}

// Every option of a run: name, kind and range. The neutral values are the
// initial values of RunOptions. Adding an option is a field there and a row
// here.
const Row kRows[] = {
    row<int, &RunOptions::niter>("niter", kWhole, 0, INT_MAX, true),
    row<int, &RunOptions::nburn>("nburn", kWhole, 0, INT_MAX, true),
    row<int, &RunOptions::nsweep>("nsweep", kWhole, 0, INT_MAX, true),
    row<int, &RunOptions::path>("path", kWhole, 0, 1),
    row<bool, &RunOptions::lposts>("lposts", kFlag),
    row<double, &RunOptions::weight>("weight", kPositive),
    row<int, &RunOptions::threads>("threads", kWhole, 1, 1024),
    row<int, &RunOptions::progress>("progress", kWhole, 0, INT_MAX),
    row<bool, &RunOptions::adaptshift>("adaptshift", kFlag),
    row<int, &RunOptions::mvsteps>("mvsteps", kWhole, 0, 10000),
    row<bool, &RunOptions::mvonly>("mvonly", kFlag),
    row<bool, &RunOptions::exactq>("exactq", kFlag),
    row<bool, &RunOptions::freeolder>("freeolder", kFlag),
    row<int, &RunOptions::compmoves>("compmoves", kWhole, 0, 4),
    row<int, &RunOptions::amplitude>("amplitude", kWhole, 0, 2),
    row<bool, &RunOptions::logprior>("logprior", kFlag),
    row<bool, &RunOptions::exactsum>("exactsum", kFlag),
    row<bool, &RunOptions::sortedsum>("sortedsum", kFlag),
    row<bool, &RunOptions::curvestep>("curvestep", kFlag),
    row<double, &RunOptions::shiftbound>("shiftbound", kPositive),
    row<bool, &RunOptions::compjoint>("compjoint", kFlag),
    row<bool, &RunOptions::mvscreen>("mvscreen", kFlag),
};
// Taken from the array itself, so a new row is counted without a change here.
constexpr int kCount = sizeof kRows / sizeof kRows[0];

// NaN fails for each kind. As a whole number 2.5 fails because floor gives 2.
bool allowed(const Row& r, double v) {
  switch (r.kind) {
    case kFlag:
      return v == 0 || v == 1;
    case kWhole:
      return std::isfinite(v) && v == std::floor(v) && v >= r.lo && v <= r.hi;
    case kPositive:
      return std::isfinite(v) && v > 0;
  }
  return false;
}

void describe(const Row& r, double v, char* msg, std::size_t len) {
  switch (r.kind) {
    case kFlag:
      std::snprintf(msg, len, "`%s` must be TRUE or FALSE, not %g.", r.name, v);
      return;
    case kWhole:
      std::snprintf(msg, len, "`%s` must be a whole number from %d to %d, not %g.", r.name, r.lo,
                    r.hi, v);
      return;
    case kPositive:
      std::snprintf(msg, len, "`%s` must be a finite positive number, not %g.", r.name, v);
      return;
  }
}

}  // namespace

int optioncount() { return kCount; }

// i must lie from 0 to optioncount() - 1, as it must for the two functions below.
const char* optionname(int i) { return kRows[i].name; }

double optionvalue(const RunOptions& opt, int i) { return kRows[i].get(opt); }

OptionKind optionkind(int i) { return kRows[i].kind; }

bool setoption(RunOptions* opt, const char* name, double value, char* msg, std::size_t len) {
  for (const Row& r : kRows) {
    if (std::strcmp(r.name, name) != 0) continue;
    // Tested before the field is written, so a refused value leaves opt as it was.
    if (!allowed(r, value)) {
      describe(r, value, msg, len);
      return false;
    }
    r.set(opt, value);
    return true;
  }
  // snprintf returns the length the full text would need, so n can pass len when msg is too short.
  // The loop then stops before msg + n would point beyond the buffer.
  int n = std::snprintf(msg, len, "`%s` is not an option of a run; the options are", name);
  for (int i = 0; i < kCount && n >= 0 && static_cast<std::size_t>(n) < len; ++i) {
    n += std::snprintf(msg + n, len - static_cast<std::size_t>(n), "%s %s", i ? "," : "",
                       kRows[i].name);
  }
  // The full stop needs two bytes, its own and the terminator's: with len = 256 it is added up to
  // n = 254.
  if (n >= 0 && static_cast<std::size_t>(n) + 1 < len) std::strcat(msg, ".");
  return false;
}

void applymodel(const RunOptions& opt, Model* m) {
  m->amplitude = opt.amplitude;
  m->logprior = opt.logprior;
  m->exactsum = opt.exactsum;
  m->sortedsum = opt.sortedsum;
  m->shiftbound = opt.shiftbound;
}

Options sampleroptions(const RunOptions& opt) {
  Options o;
  // The cast relies on the table holding path to 0 or 1.
  o.path = static_cast<Path>(opt.path);
  o.weight = opt.weight;
  o.adaptshift = opt.adaptshift;
  o.mvsteps = opt.mvsteps;
  o.mvonly = opt.mvonly;
  o.exactq = opt.exactq;
  o.freeolder = opt.freeolder;
  o.compmoves = opt.compmoves;
  o.curvestep = opt.curvestep;
  o.compjoint = opt.compjoint;
  o.mvscreen = opt.mvscreen;
  return o;
}

bool optionscomplete(const RunOptions& opt, char* msg, std::size_t len) {
  for (const Row& r : kRows) {
    // Required fields start at -1 and their rows admit nothing below 0, so a negative value means
    // the option was not set.
    if (r.required && r.get(opt) < 0) {
      std::snprintf(msg, len, "`%s` must be given: it has no default.", r.name);
      return false;
    }
  }
  return true;
}
