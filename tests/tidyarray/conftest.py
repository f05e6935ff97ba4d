"""Fixtures of the tidyarray tests."""

import pytest

import tidyarray
from support.stand_ins import NumpyShim


@pytest.fixture
def rebind_np(monkeypatch):
    """Binds tidyarray.np to numpy with the given attributes replaced, for one test."""
    def rebind(**replaced):
        monkeypatch.setattr(tidyarray, "np", NumpyShim(**replaced))
    return rebind
