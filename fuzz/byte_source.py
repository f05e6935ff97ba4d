"""Turns a fuzzer's bytes into the choices a harness makes.

Plain Python, so the harnesses' one-input functions also run without
atheris, which is how the test suite replays the corpus. Past the end of
the bytes every read gives 0, the first choice of every table: a short
input is a simple case, never an error.
"""

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


class ByteSource:
    def __init__(self, data: bytes):
        self._data = data
        self._pos = 0

    def exhausted(self) -> bool:
        return self._pos >= len(self._data)

    def uint(self, size: int) -> int:
        """The next `size` bytes as an unsigned little-endian number."""
        chunk = self._data[self._pos:self._pos + size]
        self._pos += size
        return int.from_bytes(chunk, "little")

    def below(self, n: int) -> int:
        """A number in 0 .. n - 1, from one byte when n allows it."""
        return self.uint(1 if n <= 256 else 4) % n

    def flag(self) -> bool:
        return self.uint(1) & 1 == 1

    def pick(self, table):
        return table[self.below(len(table))]

    def int32(self) -> int:
        return self.uint(4) - 2**31

    def near_bound(self) -> int:
        """A value within 4 of INT32_MIN or INT32_MAX, on either side."""
        offset = self.below(9) - 4
        return (INT32_MIN if self.flag() else INT32_MAX) + offset
