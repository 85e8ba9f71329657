"""Encoding components that the encoders build on."""
