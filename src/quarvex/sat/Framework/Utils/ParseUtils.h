// Lexical functions of the readers (whitespace, literals, counts, weights,
// comments); see the DIMACS engine for their rules.
#pragma once

#include "dimacs/lexer.h"
#include "dimacs/reader.h"
