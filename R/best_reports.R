# The report tables shared by the answers about the best of many
# strategies: numbers as text for knitr::kable(), p-values as p-values.

format_result_table <- function(table, digits = 3) {
  for (name in names(table)) {
    column <- table[[name]]
    if (!is.double(column)) next
    table[[name]] <- if (grepl("p_value|probability", name)) {
      ifelse(is.na(column), "", format.pval(column, digits = digits))
    } else {
      ifelse(is.na(column), "", formatC(signif(column, digits), digits = digits,
                                        format = "fg", flag = "#"))
    }
  }
  table
}
