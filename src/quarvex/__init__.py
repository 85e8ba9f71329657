"""Quarvex: modelling, encoding and solving SAT, MaxSAT and quantified problems."""
