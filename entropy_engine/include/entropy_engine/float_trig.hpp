#pragma once

namespace kavor::engine {

// Single-precision cosine and sine for angles in [0, 2*pi), bit-identical to
// the reference C library results the pool was specified with. The platform's
// own cosf/sinf differ in the last place for some angles, which would change
// every pool, so the sampler uses these. Outside [0, 2*pi) they abort.
float f32_cos(float t);
float f32_sin(float t);

}  // namespace kavor::engine
