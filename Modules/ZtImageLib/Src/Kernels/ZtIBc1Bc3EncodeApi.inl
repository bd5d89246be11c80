// BC1 and BC3 kernels: declarations (per-version).
