"""Pseudo-Boolean constraint encodings (module ``pblib``)."""
