# Knits README.Rmd, whose examples run against the installed package.
#   Rscript tools/readme.R           rewrites README.md
#   Rscript tools/readme.R --check   fails when README.md differs from what
#                                    the examples print now
# A warning in an example stops it: the README shows none.
check <- identical(commandArgs(trailingOnly = TRUE), "--check")
output <- if (check) tempfile(fileext = ".md") else "README.md"
knitr::render_markdown()
knitr::knit_hooks$set(warning = function(x, options) {
  stop("README.Rmd: chunk '", options$label, "' warned: ", x, call. = FALSE)
})
# The library's messages (progress, a screen's start) as a session shows them,
# whatever the locale and width of the machine that knits.
Sys.setenv(LANGUAGE = "en")
options(width = 80, progress = FALSE)
invisible(knitr::knit("README.Rmd", output, quiet = TRUE, envir = new.env()))
if (check) {
  if (!identical(readLines(output), readLines("README.md"))) {
    system2("diff", c("-u", "README.md", output))
    message("README.md differs from what README.Rmd's examples print: run `make readme` ",
            "and commit the result.")
    quit(status = 1)
  }
  message("README.md matches what README.Rmd's examples print")
}
