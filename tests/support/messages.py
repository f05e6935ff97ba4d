"""The error messages of the two modules, as callers see them."""

# tidylist
NOT_A_LIST = "参数必须是列表"
ITEM_NOT_AN_INT = "列表元素必须是整数"
ITEM_OUT_OF_RANGE = "列表元素超出 32 位有符号整数范围"
LIST_TOO_LONG = "列表过长，元素个数不能超过 2147483647"
OUT_OF_MEMORY = "内存分配失败"

# both modules
UNKNOWN_SORT_TYPE = "未知排序类型"
