"""The algorithm codes that both modules take, by algorithm name."""

CODES = {"bubble": 0, "quick": 1, "counting": 2, "radix": 3}


def sort_type_members():
    """tidyarray's SortType member of each algorithm, by algorithm name."""
    import tidyarray

    return {name: tidyarray.SortType(code) for name, code in CODES.items()}
