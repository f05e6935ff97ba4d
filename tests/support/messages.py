"""The error messages that callers of the two modules see, NumPy's among them."""

# tidylist
NOT_A_LIST = "参数必须是列表"
ITEM_NOT_AN_INT = "列表元素必须是整数"
ITEM_OUT_OF_RANGE = "列表元素超出 32 位有符号整数范围"
LIST_TOO_LONG = "列表过长，元素个数不能超过 2147483647"
OUT_OF_MEMORY = "内存分配失败"

# both modules
UNKNOWN_SORT_TYPE = "未知排序类型"

# NumPy's own, when the module cannot import its C API (a pattern): the
# wording names NumPy's core package as the headers the module was built
# with do, numpy.core before NumPy 2 and numpy._core from it on.
NUMPY_IMPORT_FAILED = r"numpy\._?core\.multiarray failed to import"
