"""tidylist: results, errors and limits."""
