// BC6H encoder: the block loop, mode trials and subset searches (per-version body).
