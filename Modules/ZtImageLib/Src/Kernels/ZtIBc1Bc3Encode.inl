// BC1 and BC3 kernels (per-version body).
