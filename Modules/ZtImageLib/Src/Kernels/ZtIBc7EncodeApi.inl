// BC7 encoder: the block loop and the mode searches: declarations (per-version).
