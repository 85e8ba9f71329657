"""Tuning: the configuration space (basis) and the configurator back ends."""
