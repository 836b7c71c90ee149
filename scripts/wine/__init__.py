"""corobench's Wine layer: the set-up, the 32-bit path and running programs (docs/wine.md).
__main__ holds the verbs; each other module one concern, on a Context record (context.py)."""
