"""Fuzzes tidylist.sort with item lists and algorithm codes decoded from bytes.

Oracle: the call returns sorted() of the items' int values, as a new list
of plain ints, or raises exactly the exception the module documents for
the first thing wrong with its arguments; and the input list still holds
the same objects.
"""

import operator
import sys

import byte_source
import list_inputs
import oracle
import tidylist
from byte_source import INT32_MAX, INT32_MIN, ByteSource
from oracle import Raises, check_call

NOT_A_LIST = "参数必须是列表"
NOT_AN_INT = "列表元素必须是整数"
OUT_OF_RANGE = "列表元素超出 32 位有符号整数范围"
UNKNOWN_SORT_TYPE = "未知排序类型"
OUT_OF_MEMORY = "内存分配失败"

COUNTING_SORT = 2
# The counting sort walks every value from the minimum to the maximum; the
# harness skips it over wider spans to keep its executions per second up.
MAX_COUNTING_SPAN = 2**20

CODES = (0, 1, 2, 3) * 4 + (
    -1, 4, INT32_MAX, INT32_MIN, 2**31, INT32_MIN - 1, 2**64, True, False,
    list_inputs.IntSubclass(2), list_inputs.IntSubclass(9), 2.0, "2", None,
    list_inputs.Index(3), list_inputs.Index(2**40),
)


def code_value(code):
    """The C int that the "i" argument format makes of code, or the
    exception it raises. An int subclass is read by value."""
    if isinstance(code, float):
        return Raises(TypeError)
    try:
        value = int.__index__(code) if isinstance(code, int) else operator.index(code)
    except TypeError:
        return Raises(TypeError)
    if not INT32_MIN <= value <= INT32_MAX:
        return Raises(OverflowError)
    return value


def expected_outcome(arg, code):
    """sorted() of the converted values, or the exception due."""
    value = code_value(code)
    if isinstance(value, Raises):
        return value
    if not isinstance(arg, list):
        return Raises(TypeError, NOT_A_LIST)
    values = []
    for x in list.__iter__(arg):
        if not isinstance(x, int):
            return Raises(TypeError, NOT_AN_INT)
        v = int.__index__(x)
        if not INT32_MIN <= v <= INT32_MAX:
            return Raises(OverflowError, OUT_OF_RANGE)
        values.append(v)
    if value not in (0, 1, 2, 3):
        return Raises(ValueError, UNKNOWN_SORT_TYPE)
    return sorted(values)


def out_of_memory(error):  # a sort may fail to get its memory
    return type(error) is MemoryError and str(error) == OUT_OF_MEMORY


def test_one_input(data: bytes):
    source = ByteSource(data)
    code = source.pick(CODES)
    values = list_inputs.items(source, mixed=True)
    arg = list_inputs.container(source, values)
    expected = expected_outcome(arg, code)
    if isinstance(expected, list) and code_value(code) == COUNTING_SORT and expected \
            and expected[-1] - expected[0] >= MAX_COUNTING_SPAN:
        return
    check_call(lambda: tidylist.sort(arg, code), arg, lambda items: expected_outcome(items, code),
               out_of_memory)


if __name__ == "__main__":
    import runner

    runner.fuzz(test_one_input, [sys.modules[__name__], byte_source, list_inputs, oracle])
