# Amplitude terms: how the pair comparison treats differences in height
# between curves (bexolt(amplitude = )).

amplitude_choices <- c("none", "offset")

check_amplitude <- function(amplitude) {
  if (identical(amplitude, amplitude_choices)) {
    return("none")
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
# values, 1 for an offset per pair integrated out. Models made before the
# option existed compare raw values.
amplitude_code <- function(model) {
  a <- model$amplitude
  if (is.null(a) || identical(a, "none")) 0L else 1L
}

# The values the pre-alignment aligns: with offsets integrated out the
# likelihood does not see a constant added to a curve, so each curve is
# centred on its mean first; raw values otherwise.
prealign_values <- function(model) {
  if (amplitude_code(model) == 0L) {
    return(model$y)
  }
  sweep(model$y, 2L, colMeans(model$y))
}
