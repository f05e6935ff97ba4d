"""The bounds of the 32-bit signed integers that both modules sort."""

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

# The values at both bounds and around zero, where an offset or a sign goes
# wrong first.
EXTREMES = [INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX]
