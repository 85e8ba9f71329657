// Text and LaTeX rendering.
//
// add_rendering_members(kind, body) is called for Expression where its text
// members stand (`__repr__`, `__str__`, `represent`, `represent_by_step`),
// and for Representor to fill its whole body (`priorities`,
// `associative_rules`, then its operations). Until rendering is written a
// node prints with the host's default text.
#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

void add_rendering_members(Kind, ClassBuilder&) {}

}  // namespace quarvex::modelling
