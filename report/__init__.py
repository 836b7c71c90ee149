"""The corobench report: runs the benchmark programs, summarises their output, compares reports."""
