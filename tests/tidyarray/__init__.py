"""tidyarray: the module, sort, its NumPy calls, its kernels and the NumPy versions."""
