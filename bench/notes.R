# The hand-written part of a results file: its lines from the one that reads
# `heading` to the end. A script that rewrites the tables above the heading
# appends these, so that a re-run keeps the notes below its tables. Nothing
# when the file does not exist yet; a warning when it has no such heading.
kept_notes <- function(file, heading = "## Tried and not adopted") {
  if (!file.exists(file)) return(character(0))
  lines <- readLines(file)
  at <- match(heading, lines)
  if (is.na(at)) {
    warning(sprintf("%s has no line '%s': it keeps no notes", file, heading), call. = FALSE)
    return(character(0))
  }
  lines[at:length(lines)]
}
