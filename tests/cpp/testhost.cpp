/*
 * Implements the R runtime functions that compiled code calls on top of one in-memory record, so
 * that tests can run without R. Setters such as script() and interrupt_after() plant the
 * behaviour, the R entry points act on it and count their calls, and the getters read the counts
 * back. R errors and interrupts become std::runtime_error, which unwinds the C++ stack. A script
 * must be set before the first unif_rand(), because a reset leaves it empty.
 */
#include "testhost.h"

// R's declarations, so that a definition below with a signature that differs
// from R's fails to compile.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R_ext/Error.h>
#include <R_ext/Memory.h>
#include <R_ext/Print.h>
#include <R_ext/Random.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace testhost {
namespace {

struct Host {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::size_t bytes = 0;
  std::string console;
  int checks = 0;
  // Negative means that no check ever throws; the checks are still counted.
  int interrupt_at = -1;
  int getrng = 0;
  int putrng = 0;
  std::vector<double> script;
  std::size_t next = 0;
};

// A function-local static is built on first use, so the record exists whichever caller comes
// first.
Host& host() {
  static Host h;
  return h;
}

// The measuring pass uses up a va_list, so it runs on a copy and leaves ap for the pass that
// writes. An empty result and a formatting error both give an empty string.
std::string vformat(const char* fmt, std::va_list ap) {
  std::va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // One extra byte for the terminator vsnprintf writes; the resize below drops it again.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Starts every test from a clean host.
class ResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { reset(); }
};

// Initialising this constant registers the listener before main runs the tests. The listener list
// takes ownership of the pointer.
const bool listener_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
  return true;
}();

}  // namespace

void reset() {
  Host& h = host();
  // Frees the memory itself, so pointers from earlier R_alloc calls dangle from here on.
  h.blocks.clear();
  h.bytes = 0;
  h.console.clear();
  h.checks = 0;
  h.interrupt_at = -1;
  h.getrng = 0;
  h.putrng = 0;
  h.script.clear();
  h.next = 0;
}

std::size_t allocations() { return host().blocks.size(); }
std::size_t allocated_bytes() { return host().bytes; }
const std::string& console() { return host().console; }
int interrupt_checks() { return host().checks; }
void interrupt_after(int n) { host().interrupt_at = n; }
int get_rng_calls() { return host().getrng; }
int put_rng_calls() { return host().putrng; }

void script(const std::vector<int>& ks) {
  std::vector<double> us;
  us.reserve(ks.size());
  for (int k : ks) {
    // Throws before script_raw() is reached, so a rejected list leaves the previous script and its
    // position in place.
    if (k < 0 || k > 32767) throw std::invalid_argument("scripted integer outside 0..32767");
    // The half puts the value mid-cell, away from rounding at the edges: k = 20000 gives about
    // 0.610367, and multiplying by 32768 and truncating returns 20000.
    us.push_back((k + 0.5) / 32768.0);
  }
  script_raw(us);
}

void script(std::initializer_list<int> ks) { script(std::vector<int>(ks)); }

void script_raw(const std::vector<double>& us) {
  host().script = us;
  host().next = 0;
}

std::size_t consumed() { return host().next; }

std::vector<double> normaltable() {
  std::vector<double> table(601);
  for (int i = 0; i <= 600; ++i) {
    // Entry 301 is z = 0 with value 0.5; the ends are z = -3.01 and z = 2.99, so the grid is not
    // symmetric.
    const double z = (i - 301) / 100.0;
    table[i] = 0.5 * std::erfc(-z / std::sqrt(2.0));
  }
  return table;
}

}  // namespace testhost

using testhost::host;

// R returns NULL for an empty request; so does the stand-in.
char* R_alloc(std::size_t n, int size) {
  if (size < 0) Rf_error("R_alloc: negative element size %d", size);
  const std::size_t bytes = n * static_cast<std::size_t>(size);
  // Unsigned multiplication wraps silently; dividing back exposes a wrapped product.
  if (size != 0 && bytes / static_cast<std::size_t>(size) != n) {
    Rf_error("R_alloc: %zu elements of %d bytes overflow", n, size);
  }
  if (bytes == 0) return nullptr;
  std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
  std::memset(block.get(), testhost::kGarbage, bytes);
  // Taken before the move below, which leaves block empty.
  char* p = reinterpret_cast<char*>(block.get());
  host().blocks.push_back(std::move(block));
  host().bytes += bytes;
  return p;
}

void Rprintf(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  host().console += testhost::vformat(fmt, ap);
  va_end(ap);
}

void R_CheckUserInterrupt(void) {
  ++host().checks;
  // The count already includes this call: with interrupt_at = 2 the third check throws, with 0 the
  // first.
  if (host().interrupt_at >= 0 && host().checks > host().interrupt_at) {
    throw std::runtime_error("user interrupt");
  }
}

void Rf_error(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  const std::string message = testhost::vformat(fmt, ap);
  va_end(ap);
  throw std::runtime_error(message);
}

double unif_rand(void) {
  testhost::Host& h = host();
  if (h.next >= h.script.size()) {
    // The recorded failure survives even if a caller catches the exception; the throw keeps the
    // code from going on without a number.
    ADD_FAILURE() << "unif_rand() called beyond its script of " << h.script.size() << " values";
    throw std::runtime_error("unif_rand() beyond the script");
  }
  return h.script[h.next++];
}

void GetRNGstate(void) { ++host().getrng; }
void PutRNGstate(void) { ++host().putrng; }

// The unwinding protocol R offers compiled code, with the test host's
// exceptions standing in for R's long jumps: cleanfun runs however fun ends.
SEXP R_MakeUnwindCont(void) { return nullptr; }
SEXP Rf_protect(SEXP s) { return s; }
void Rf_unprotect(int) {}
SEXP R_UnwindProtect(SEXP (*fun)(void* data), void* data,
                     void (*cleanfun)(void* data, Rboolean jump), void* cleandata, SEXP) {
  SEXP result;
  try {
    result = fun(data);
  } catch (...) {
    // TRUE tells the cleanup that fun was left early; the rethrow then passes the same exception
    // on to the caller.
    cleanfun(cleandata, TRUE);
    throw;
  }
  cleanfun(cleandata, FALSE);
  return result;
}

// The progress function lives in R; the C++ tests never set one.
SEXP R_NilValue = nullptr;
SEXP R_GlobalEnv = nullptr;
void R_PreserveObject(SEXP) {}
void R_ReleaseObject(SEXP) {}
Rboolean Rf_isFunction(SEXP) { return FALSE; }
SEXP Rf_ScalarInteger(int) { throw std::runtime_error("no R objects in the test host"); }
SEXP Rf_lang2(SEXP, SEXP) { throw std::runtime_error("no R objects in the test host"); }
SEXP Rf_eval(SEXP, SEXP) { throw std::runtime_error("no R objects in the test host"); }
