"""Encodings of constraints into clauses."""
