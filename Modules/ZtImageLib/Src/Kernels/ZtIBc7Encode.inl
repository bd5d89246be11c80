// BC7 encoder: the block loop and the mode searches (per-version body).
