#ifndef BEXOLT_TESTS_TESTHOST_H
#define BEXOLT_TESTS_TESTHOST_H

// The test host: stands in for the R services that the library calls
// (R_alloc, Rprintf, R_CheckUserInterrupt, Rf_error, unif_rand, GetRNGstate,
// PutRNGstate), defined with R's own C signatures in testhost.cpp.
//
// Every test starts from a clean host: a listener installed by testhost.cpp
// calls reset() before each test.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace testhost {

// Byte that fills every block R_alloc hands out, so that scratch which the
// library forgets to initialise shows up as garbage, not as zeros.
constexpr unsigned char kGarbage = 0xAB;

// Frees the arena, clears the console and the counters and empties the script.
void reset();

// Number of R_alloc calls and bytes handed out since the last reset.
std::size_t allocations();
std::size_t allocated_bytes();

// Everything printed through Rprintf since the last reset.
const std::string& console();

// Calls of R_CheckUserInterrupt since the last reset. interrupt_after(n) makes
// the call after the n-th throw, as a user interrupt would abandon the run.
int interrupt_checks();
void interrupt_after(int n);

// Calls of GetRNGstate and PutRNGstate since the last reset.
int get_rng_calls();
int put_rng_calls();

// Scripts the integer source: the i-th following unif_rand() returns
// (k_i + 0.5)/32768, so that the host's 0..32767 integer draw yields exactly k_i.
// A call beyond the script fails the test and throws.
void script(std::initializer_list<int> ks);
void script(const std::vector<int>& ks);
// Raw values for unif_rand itself, for tests of the conversion to integers.
void script_raw(const std::vector<double>& us);
// unif_rand calls served from the script since it was set.
std::size_t consumed();

// The standard normal table as R's front end builds it: entry i holds
// Phi((i - 301)/100), i = 0..600, computed as 0.5*erfc(-z/sqrt(2)).
std::vector<double> normaltable();

}  // namespace testhost

#endif  // BEXOLT_TESTS_TESTHOST_H
