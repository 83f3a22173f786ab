# Argument checks. Every check raises a `bexolt_error` that names the argument,
# says what it must be and what it was, before the sampler runs. The checks
# run in R, except check_start(), which asks the library for the log
# posterior of the starting state.

bexolt_abort <- function(message, arg = NULL, call = NULL) {
  cond <- structure(
    class = c("bexolt_error", "error", "condition"),
    list(message = message, call = call, arg = arg)
  )
  stop(cond)
}

bexolt_warn <- function(message, arg = NULL, class = NULL) {
  cond <- structure(
    class = c(class, "bexolt_warning", "warning", "condition"),
    list(message = message, call = NULL, arg = arg)
  )
  warning(cond)
}

# A short description of a value for error messages.
describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %d rows", nrow(x)))
  }
  if (is.function(x)) {
    return("a function")
  }
  if (length(x) == 1L && is.atomic(x)) {
    if (is.character(x)) {
      return(sprintf("\"%s\"", x))
    }
    if (is.numeric(x)) {
      return(format(x, digits = 7))
    }
    return(as.character(x))
  }
  if (is.list(x)) {
    return(sprintf("a list of length %d", length(x)))
  }
  kind <- if (is.array(x)) sprintf("%d-d array", length(dim(x))) else "vector"
  if (is.matrix(x)) kind <- "matrix"
  type <- typeof(x)
  article <- if (substr(type, 1L, 1L) %in% c("a", "e", "i", "o", "u")) "an" else "a"
  sprintf("%s %s %s of length %d", article, type, kind, length(x))
}

check_number <- function(x, arg, min = -Inf, max = Inf, min_open = FALSE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    (if (min_open) x > min else x >= min) && x <= max
  if (!ok) {
    what <- if (min_open) sprintf("> %s", format(min)) else sprintf(">= %s", format(min))
    if (is.finite(max)) what <- paste(what, "and <=", format(max))
    bexolt_abort(
      sprintf("`%s` must be a single finite number %s, not %s.", arg, what, describe(x)),
      arg
    )
  }
  invisible(as.double(x))
}

check_positive <- function(x, arg) {
  check_number(x, arg, min = 0, min_open = TRUE)
}

# A whole number within [min, max]; returned as an integer when it fits.
check_count <- function(x, arg, min = 0, max = .Machine$integer.max) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= min && x <= max
  if (!ok) {
    what <- sprintf(">= %s", format(min, scientific = FALSE))
    if (is.finite(max)) what <- paste(what, "and <=", format(max, scientific = FALSE))
    bexolt_abort(
      sprintf("`%s` must be a whole number %s, not %s.", arg, what, describe(x)),
      arg
    )
  }
  if (abs(x) <= .Machine$integer.max) as.integer(x) else as.double(x)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    bexolt_abort(
      sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x)),
      arg
    )
  }
  invisible(x)
}

check_seed <- function(seed) {
  if (is.null(seed)) {
    return(NULL)
  }
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) &&
    is.finite(seed) && seed == round(seed) &&
    abs(seed) <= .Machine$integer.max
  if (!ok) {
    bexolt_abort(
      sprintf(
        "`seed` must be NULL or a single whole number within +-%d, not %s.",
        .Machine$integer.max, describe(seed)
      ),
      "seed"
    )
  }
  as.integer(seed)
}

check_fit <- function(x, arg = "fit") {
  if (!inherits(x, "bexolt_fit")) {
    bexolt_abort(
      sprintf("`%s` must be a bexolt_fit made by bexolt(), not %s.", arg, describe(x)),
      arg
    )
  }
  invisible(x)
}

check_choice <- function(x, choices, arg) {
  if (!is.character(x) || length(x) < 1L || anyNA(x) || !all(x %in% choices)) {
    bexolt_abort(
      sprintf(
        "`%s` must be one of %s, not %s.", arg,
        paste0("\"", choices, "\"", collapse = ", "), describe(x)
      ),
      arg
    )
  }
  invisible(x)
}

check_level <- function(level) {
  check_number(level, "level", min = 0, max = 1, min_open = TRUE)
  if (level >= 1) {
    bexolt_abort(
      sprintf("`level` must be a single number in (0, 1), not %s.", describe(level)),
      "level"
    )
  }
  invisible(level)
}

# Probabilities of quantiles: numbers in [0, 1].
check_probs <- function(probs) {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
    any(probs < 0 | probs > 1)) {
    bexolt_abort(
      sprintf("`probs` must be probabilities in [0, 1], not %s.", describe(probs)),
      "probs"
    )
  }
  invisible(probs)
}

# Arguments that reach a method's `...` are mistakes: a misspelt name
# (`prob` for `probs`) would otherwise be ignored. The formals after `...`
# match only by their full names, so no user argument lands in them.
check_dots <- function(..., fn, known = NULL) {
  n <- ...length()
  if (n == 0L) {
    return(invisible(TRUE))
  }
  given <- names(list(...))
  if (is.null(given)) given <- rep("", n)
  shown <- ifelse(nzchar(given), sprintf("`%s`", given), "an unnamed argument")
  hint <- ""
  if (nzchar(given[1]) && length(known)) {
    close <- known[utils::adist(given[1], known) <= 2]
    if (length(close)) hint <- sprintf(" Did you mean `%s`?", close[1])
  }
  bexolt_abort(
    sprintf(
      "%s %s not used by %s().%s", paste(shown, collapse = ", "),
      if (n == 1L) "is" else "are", fn, hint
    ),
    if (nzchar(given[1])) given[1] else NULL
  )
}

# Sizes that the sampler holds in 32-bit counts and vectors R can hand to .C.
check_limits <- function(N, T, ncomp, nbump, niter, nburn, nsweep) {
  big <- .Machine$integer.max
  N <- as.double(N)
  K <- as.double(ncomp)
  P <- (N + 2) * K + 1
  if (N * T > big) {
    bexolt_abort(
      sprintf(
        "`y` holds %d curves of %d points, %.0f values; the sampler takes at most %d.",
        N, T, N * T, big
      ),
      "y"
    )
  }
  if (29 * K * (N + 2) > big) {
    bexolt_abort(
      sprintf(
        "`ncomp` = %.0f with %.0f curves needs prior tables of %.0f values; the sampler takes at most %d.",
        K, N, 29 * K * (N + 2), big
      ),
      "ncomp"
    )
  }
  M <- max(as.double(niter) - nburn, 0)
  widest <- max(P, N - 1, 3 * nbump)
  if (M * widest > big) {
    bexolt_abort(
      sprintf(
        paste0(
          "`niter` - `nburn` = %.0f stored rows of %.0f values exceed the sampler's ",
          "limit of %d values per chain; lower `niter` or raise `nburn`."
        ),
        M, widest, big
      ),
      "niter"
    )
  }
  if (30 * as.double(nsweep) * max(1, K - 1) >= 2^32) {
    bexolt_abort(
      sprintf(
        "`nsweep` = %.0f is too large: 30 * nsweep * max(1, ncomp - 1) must stay below 2^32, and is %.0f.",
        as.double(nsweep), 30 * as.double(nsweep) * max(1, K - 1)
      ),
      "nsweep"
    )
  }
  invisible(TRUE)
}

# Default starting bumps: the time range cut into `nbump` equal segments, one
# bump per segment with its ends 0.6 bump gaps (the gap is a hundredth of the
# range) inside the segment, so neighbouring points stay at least 1.2 gaps
# apart and rounding cannot bring them below the one gap the bump moves need.
default_bumps <- function(nbump, tmin, tmax) {
  if (nbump == 0L) {
    return(matrix(numeric(0), 0L, 3L, dimnames = list(NULL, bump_sides)))
  }
  trange <- tmax - tmin
  gap <- trange / 100
  width <- trange / nbump
  if (width / 2 - 0.6 * gap < 1.2 * gap) {
    bexolt_abort(
      sprintf(
        paste0(
          "`nbump` must be at most %d for the default starting bumps (a hundredth of the ",
          "time range between neighbouring points), not %d; give `bumpstart` for more."
        ),
        max_default_bumps, nbump
      ),
      "nbump"
    )
  }
  start <- tmin + (seq_len(nbump) - 1) * width
  cbind(
    left = start + 0.6 * gap, centre = start + width / 2,
    right = start + width - 0.6 * gap
  )
}

# Largest B with trange / (2B) - 0.6 gap >= 1.2 gap, gap = trange / 100.
max_default_bumps <- 27L

bump_sides <- c("left", "centre", "right")

# Starting bumps given by the user: a B x 3 matrix (left, centre, right) or a
# vector of 3B values, in the order and spacing the bump moves need.
check_bumps <- function(bumpstart, nbump, tmin, tmax, nbump_given) {
  if (is.null(bumpstart)) {
    return(default_bumps(nbump, tmin, tmax))
  }
  if (!is.numeric(bumpstart) || (is.matrix(bumpstart) && ncol(bumpstart) != 3L) ||
    length(bumpstart) %% 3L != 0L) {
    bexolt_abort(
      sprintf(
        paste0(
          "`bumpstart` must be a numeric matrix with one row per bump and 3 columns ",
          "(left end, centre, right end) or a vector of 3 values per bump, not %s."
        ),
        describe(bumpstart)
      ),
      "bumpstart"
    )
  }
  if (any(!is.finite(bumpstart))) {
    bexolt_abort("`bumpstart` must not contain NA, NaN or Inf.", "bumpstart")
  }
  v <- if (is.matrix(bumpstart)) as.vector(t(bumpstart)) else as.vector(bumpstart)
  B <- length(v) %/% 3L
  if (nbump_given && B != nbump) {
    bexolt_abort(
      sprintf(
        "`bumpstart` must hold `nbump` = %d bumps, not %d.", nbump, B
      ),
      "bumpstart"
    )
  }
  trange <- tmax - tmin
  gap <- trange / 100
  top <- tmax + 0.1 * trange + gap
  n <- length(v)
  for (e in seq_len(n)) {
    lower <- if (e == 1L) tmin - gap else v[e - 1L] + gap
    upper <- if (e < n) v[e + 1L] - gap else top
    # The outer limits are strict, the spacing between neighbours is not.
    above <- if (e == 1L) v[e] > lower else v[e] >= lower
    below <- if (e == n) v[e] < upper else v[e] <= upper
    if (!(above && below)) {
      side <- bump_sides[(e - 1L) %% 3L + 1L]
      bexolt_abort(
        sprintf(
          paste0(
            "`bumpstart` must hold each bump's left end, centre and right end in increasing ",
            "order, neighbouring points at least %s (a hundredth of the time range) apart, ",
            "strictly between %s and %s; the %s of bump %d is %s."
          ),
          format(gap, digits = 4), format(tmin - gap, digits = 6),
          format(top, digits = 6), side, (e - 1L) %/% 3L + 1L, format(v[e], digits = 7)
        ),
        "bumpstart"
      )
    }
  }
  matrix(v, ncol = 3L, byrow = TRUE, dimnames = list(NULL, bump_sides))
}

# The sampler could never leave a start whose log posterior is NaN or
# infinite, or whose prior density is zero: every ratio would be NaN or
# -Inf. That happens when the product of the prior densities leaves the range
# of doubles (many curves over a short time range, an extreme `priorsd`) or
# when the values' scale breaks the arithmetic. With `model$logprior` (the
# prior as a sum of log densities) only the latter and a zero or infinite
# density are left. The data-derived start (library_start()) sits at the
# prior's mode, so checking it once, before any chain runs, suffices. The
# library refuses the same starts on every call (checkstart() in
# src/host/interface.cpp); this check comes first so that the message names
# the user's argument, and test-checks.R holds the two to the same verdicts.
check_start <- function(model) {
  r <- model$ranges
  N <- model$N
  B <- model$B
  st <- library_start(model)
  lp <- logpost_rc(
    model$time, model$y, N, model$T, 1L, B, model$priorsd, double(29L * (N + 2L)),
    matrix(st$theta, nrow = 1L), matrix(st$shift, 1L, N - 1L), matrix(st$vweight, 1L, B),
    matrix(st$vbump, 1L, 3L * B),
    logprior = isTRUE(model$logprior), observed = model$observed
  )
  if (is.finite(lp) && lp != 0) {
    return(invisible(lp))
  }
  if (is.nan(lp)) {
    bexolt_abort(sprintf(
      paste0(
        "`y` and `time` are too large or too small for the model's arithmetic (values over ",
        "a range of %s, times over a range of %s): the starting state's log posterior is ",
        "undefined. Rescale both to a range of a few units."
      ),
      format(r$yrange, digits = 4), format(r$trange, digits = 4)
    ), "y")
  }
  if (isTRUE(model$logprior)) {
    bexolt_abort(sprintf(
      paste0(
        "`priorsd`: with `priorsd` = %s a prior density is zero or infinite at the start ",
        "(log posterior %s), so the sampler could never move. Change `priorsd`, or rescale ",
        "the values and times to a range of a few units."
      ),
      format(model$priorsd, digits = 4), format(lp)
    ), "priorsd")
  }
  bexolt_abort(sprintf(
    paste0(
      "`time`: with %d curves over a time range of %s and `priorsd` = %s the product of the ",
      "prior densities leaves the range of doubles (log posterior %s at the start), so the ",
      "sampler could never move. Rescale the times to a range of a few units, fit fewer ",
      "curves or change `priorsd`."
    ),
    N, format(r$trange, digits = 4), format(model$priorsd, digits = 4), format(lp)
  ), "time")
}

# The weight on the log-likelihood: "pair" (1: the average over the N(N-1)
# ordered pairs, the model as it stands), "curve" (N/2: every observation
# counted once, since each enters 2(N-1) pairs) or a positive number.
# Returns the number and its label.
check_weight <- function(weight, N) {
  if (is.character(weight)) {
    if (length(weight) == 1L && !is.na(weight) && weight %in% c("pair", "curve")) {
      return(list(value = if (weight == "pair") 1 else N / 2, label = weight))
    }
    bexolt_abort(
      sprintf(
        '`weight` must be "pair", "curve" or a single positive number, not %s.',
        describe(weight)
      ),
      "weight"
    )
  }
  if (!(is.numeric(weight) && length(weight) == 1L && !is.na(weight) && is.finite(weight) &&
    weight > 0)) {
    bexolt_abort(
      sprintf(
        '`weight` must be "pair", "curve" or a single positive number, not %s.',
        describe(weight)
      ),
      "weight"
    )
  }
  list(value = as.double(weight), label = "number")
}

# The random walk of a run (see bexolt(), *Sampler moves*): NULL (on under a
# likelihood weight other than 1, off for the model as it stands), TRUE or
# FALSE, or a whole number of proposals per sweep. Returns the number, NA
# for the default of each model size, 0 for none.
check_walk <- function(walk, weight) {
  if (is.null(walk)) {
    return(if (weight == 1) 0L else NA_integer_)
  }
  if (is.logical(walk) && length(walk) == 1L && !is.na(walk)) {
    return(if (walk) NA_integer_ else 0L)
  }
  check_count(walk, "walk", min = 0, max = 10000)
}

# A start from the user's own alignment (`start` of bexolt()): the shifts,
# and optionally the first component, checked against what the sampler
# allows, as a state of one component with the starting proposal scales
# (the form of the pre-aligned starts, see aligned_starts()). `start` is
# NULL, a vector of N shifts, or a list with `shift` and optionally
# `centre`, `left`, `right` (all three) and `amp`. Shifts are centred (the
# model's shifts sum to zero; a common shift of every curve is no
# registration); amplitudes must sum to zero already, as their meaning
# would change if they were centred. Values are in the units of the times.
# What the user leaves out is the library's own start (library_start()).
# The library checks the same bounds on every state it is given
# (checkstate() in src/host/limits.cpp); these checks come first so that
# the message names `start` and its elements.
check_user_start <- function(start, model) {
  if (is.null(start)) {
    return(NULL)
  }
  N <- model$N
  start <- user_start_parts(start, N)
  shift <- user_start_shift(start, model)
  comp <- user_start_component(start, model)
  st <- library_start(model)
  # Amplitudes on a grid of 2^-14 sum exactly, so the last curve's, which
  # the library derives, is the one the user gave to within 2^-15.
  a <- round(comp$amp[-N] * 2^14) / 2^14
  st$theta <- join_theta(list(
    centre = comp$p[["centre"]], left = comp$p[["left"]], right = comp$p[["right"]],
    amp = matrix(a, nrow = 1L), sigma = st$theta[length(st$theta)]
  ))
  st$shift <- shift[-N]
  heights <- user_start_heights(start, model)
  if (!is.null(heights)) {
    st$offset <- heights$offset[-N]
    st$logscale <- heights$logscale[-N]
  }
  st
}

# The N offsets (in the values' units) and log scales of `start`, each
# centred, as the model holds them (offsets divided by the value scale);
# NULL when neither is given. Only amplitude = "scale" has them.
user_start_heights <- function(start, model) {
  if (is.null(start$offset) && is.null(start$logscale)) {
    return(NULL)
  }
  if (!has_heights(model) || is.null(start$offset) || is.null(start$logscale)) {
    bexolt_abort(
      "`start$offset` and `start$logscale` go together, and only with `amplitude = \"scale\"`.",
      "start"
    )
  }
  N <- model$N
  offset <- user_start_numbers(start$offset, "offset", N)
  logscale <- user_start_numbers(start$logscale, "logscale", N)
  list(offset = (offset - mean(offset)) / value_scale_of(model), logscale = logscale - mean(logscale))
}

# `start` as a list of its known elements, `shift` among them.
user_start_parts <- function(start, N) {
  if (is.numeric(start) && !is.list(start)) start <- list(shift = start)
  known <- c("shift", "centre", "left", "right", "amp", "offset", "logscale")
  if (!is.list(start) || is.null(names(start)) || any(!nzchar(names(start))) ||
    !all(names(start) %in% known) || is.null(start$shift)) {
    bexolt_abort(
      sprintf(
        paste0(
          "`start` must be NULL, a numeric vector of %d shifts (one per curve) or a list with ",
          "`shift` and optionally `centre`, `left`, `right` and `amp` (the first warp ",
          "component), not %s."
        ),
        N, describe(start)
      ),
      "start"
    )
  }
  start
}

# `start$<name>` as `n` finite doubles.
user_start_numbers <- function(x, name, n) {
  if (!is.numeric(x) || length(x) != n || any(!is.finite(x))) {
    bexolt_abort(
      sprintf(
        "`start$%s` must hold %d finite number%s, not %s.", name, n,
        if (n == 1L) "" else "s", describe(x)
      ),
      "start"
    )
  }
  as.double(x)
}

# The N shifts of `start`, centred, each within the shifts' prior bounds.
user_start_shift <- function(start, model) {
  shift <- user_start_numbers(start$shift, "shift", model$N)
  shift <- shift - mean(shift)
  q <- 0.25 * model$ranges$trange
  out <- which(abs(shift) >= q)
  if (length(out)) {
    bexolt_abort(
      sprintf(
        paste0(
          "`start$shift` must lie, once centred to sum to zero, strictly within +-%s (a ",
          "quarter of the time range), the bounds of the shifts' prior; curve \"%s\" has %s."
        ),
        format(q, digits = 4), model$names[out[1]], format(shift[out[1]], digits = 4)
      ),
      "start"
    )
  }
  shift
}

# The component of `start`: its centre and ends `p` and the N amplitudes
# `amp`, the library's start when `start` gives none.
user_start_component <- function(start, model) {
  N <- model$N
  ends <- c("centre", "left", "right")
  given <- ends %in% names(start)
  if (any(given) && !all(given) || (!any(given) && !is.null(start$amp))) {
    bexolt_abort(
      paste0(
        "`start` must give the component's `centre`, `left` and `right` together, or none ",
        "of them (and then no `amp`); it gives ",
        paste0("`", intersect(names(start), c(ends, "amp")), "`", collapse = ", "), "."
      ),
      "start"
    )
  }
  if (!all(given)) {
    own <- split_theta(library_start(model)$theta, N, 1L)
    return(list(p = c(centre = own$centre, left = own$left, right = own$right), amp = rep(0, N)))
  }
  p <- vapply(ends, function(e) user_start_numbers(start[[e]], e, 1L), numeric(1))
  r <- model$ranges
  lo <- r$tmin - 0.1 * r$trange
  hi <- r$tmax + 0.1 * r$trange
  if (!(lo <= p[["left"]] && p[["left"]] < p[["centre"]] && p[["centre"]] < p[["right"]] &&
    p[["right"]] <= hi)) {
    bexolt_abort(
      sprintf(
        paste0(
          "`start` must have `left` < `centre` < `right` within [%s, %s] (the time range ",
          "widened by a tenth on each side); they are %s, %s and %s."
        ),
        format(lo, digits = 6), format(hi, digits = 6), format(p[["left"]], digits = 6),
        format(p[["centre"]], digits = 6), format(p[["right"]], digits = 6)
      ),
      "start"
    )
  }
  amp <- if (is.null(start$amp)) rep(0, N) else user_start_numbers(start$amp, "amp", N)
  if (any(abs(amp) > 1) || abs(sum(amp)) > 1e-8) {
    bexolt_abort(
      sprintf(
        "`start$amp` must lie in [-1, 1] and sum to zero over the curves; it ranges over [%s, %s] and sums to %s.",
        format(min(amp), digits = 4), format(max(amp), digits = 4),
        format(sum(amp), digits = 4)
      ),
      "start"
    )
  }
  list(p = p, amp = amp)
}

# Refuses a user's start at which the sampler could not move: its log
# posterior (one component, no histogram priors) must be finite.
check_start_state <- function(model, st) {
  B <- model$B
  lp <- logpost_rc(
    model$time, model$y, model$N, model$T, 1L, B, model$priorsd,
    double(29L * (model$N + 2L)), matrix(st$theta, nrow = 1L),
    matrix(st$shift, nrow = 1L), matrix(st$vweight, 1L, B), matrix(st$vbump, 1L, 3L * B),
    observed = model$observed
  )
  if (!is.finite(lp)) {
    bexolt_abort(
      sprintf(
        paste0(
          "`start`: the log posterior at this start is %s, so the sampler could not move ",
          "from it; check the shifts and the component against the curves."
        ),
        format(lp)
      ),
      "start"
    )
  }
  invisible(lp)
}
