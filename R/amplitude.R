# Amplitude terms: how the pair comparison treats differences in height
# between curves (bexolt(amplitude = )).

amplitude_choices <- c("none", "offset", "scale")

check_amplitude <- function(amplitude) {
  if (is.character(amplitude) && length(amplitude) == length(amplitude_choices) &&
    setequal(amplitude, amplitude_choices)) {
    return(amplitude[[1]])
  }
  if (!is.character(amplitude) || length(amplitude) != 1L || is.na(amplitude) ||
    !amplitude %in% amplitude_choices) {
    bexolt_abort(
      sprintf(
        "`amplitude` must be one of %s, not %s.",
        paste0("\"", amplitude_choices, "\"", collapse = ", "), describe(amplitude)
      ),
      "amplitude"
    )
  }
  amplitude
}

# The amplitude terms of a model as the compiled code takes them: 0 for raw
# values, 1 for an offset per pair integrated out, 2 for an offset and a log
# scale per curve, sampled. Models made before the option existed compare
# raw values.
amplitude_code <- function(model) {
  a <- model$amplitude
  if (is.null(a)) 0L else match(a, amplitude_choices) - 1L
}

# Whether a model samples an offset and a log scale per curve.
has_heights <- function(model) amplitude_code(model) == 2L

# The data-derived start of the height terms of "scale": each curve's mean
# less the mean of the means, and the log of its sd less the mean of those
# logs; both sum to zero over the curves, so the last curve's derived terms
# are its own up to rounding. The N-1 free terms of each.
height_start <- function(model) {
  y <- model$y
  N <- ncol(y)
  means <- colMeans(y)
  sds <- apply(y, 2L, stats::sd)
  sds[!(sds > 0)] <- 1
  ls <- log(sds)
  free <- seq_len(N - 1L)
  list(offset = (means - mean(means))[free], logscale = (ls - mean(ls))[free])
}

# The run's start `from` with the height terms of "scale": those it carries
# (from a chain's state), else `heights`, else the data-derived ones.
with_heights <- function(from, model, heights = NULL) {
  if (!has_heights(model) || !is.null(from$offset)) {
    return(from)
  }
  h <- if (!is.null(heights$offset)) heights else height_start(model)
  from$offset <- as.double(h$offset)
  from$logscale <- as.double(h$logscale)
  from
}

# Curve values as the likelihood compares them at one state: with "scale",
# (y_i - offset_i) / exp(logscale_i), the offsets and log scales (N each)
# in the model's units; the values unchanged otherwise.
compared_values <- function(y, offset = NULL, logscale = NULL) {
  if (is.null(offset)) {
    return(y)
  }
  sweep(sweep(y, 2L, offset), 2L, exp(logscale), "/")
}

# The values the pre-alignment aligns: with offsets integrated out the
# likelihood does not see a constant added to a curve, so each curve is
# centred on its mean first; with an offset and a log scale per curve, the
# values as the likelihood compares them at the height terms' start
# (height_start()); raw values otherwise.
prealign_values <- function(model) {
  code <- amplitude_code(model)
  if (code == 0L) {
    return(model$y)
  }
  if (code == 2L) {
    h <- height_start(model)
    return(compared_values(model$y, c(h$offset, -sum(h$offset)), c(h$logscale, -sum(h$logscale))))
  }
  sweep(model$y, 2L, colMeans(model$y))
}
