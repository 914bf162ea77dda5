# Every battery writes what it prints to a results page of its own,
# bench/results/<name>.md (the one place measured figures live: the help,
# README and vignette refer to these pages), headed by the command, the
# date and the package version, the output as it printed.
#   source(file.path("bench", "results_page.R")); results_page("size-battery")
# A script whose runs write pages of several names gives its own `script`.
results_page <- function(name, script = name) {
  dir.create(file.path("bench", "results"), showWarnings = FALSE, recursive = TRUE)
  path <- file.path("bench", "results", paste0(name, ".md"))
  args <- paste(commandArgs(trailingOnly = TRUE), collapse = " ")
  writeLines(c(
    paste0("# bench/", script, ".R"), "",
    sprintf("Written by `Rscript bench/%s.R%s` on %s, corvex %s, %s.", script,
            if (nzchar(args)) paste0(" ", args) else "", format(Sys.Date()),
            utils::packageVersion("corvex"), R.version.string),
    "", "```"
  ), path)
  page <- file(path, open = "a")
  sink(page, split = TRUE)
  # The page is closed when the script ends, however it ends. The frame
  # stays reachable from the global environment: unreachable, the first
  # collection would run the finalizer and end the page early.
  frame <- environment()
  reg.finalizer(frame, function(e) {
    sink()
    writeLines("```", page)
    close(page)
  }, onexit = TRUE)
  assign(".results_page_frame", frame, envir = globalenv())
  invisible(path)
}
