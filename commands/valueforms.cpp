/*
 * Turns a command's settings value into its F2 or F3 operand.
 */
#include "commands/valueforms.h"

#include "app/commandroad.h"

float AdditiveForward(float c) { return ScaleByModifier(c); }
float AdditiveInverse(float c) { return -ScaleByModifier(c); }
float MultiplicativeForward(float c) { return PowByModifier(c); }
float MultiplicativeInverse(float c) { return 1 / PowByModifier(c); }
float InterpolationForward(float c) { return PowByModifierInverse(c); }
// A p of 4 gives 1 / (1 - 0.25) = 1.333, and 1.333 gives 4 back.
float InterpolationInverse(float c) { return 1 / (1 - 1 / PowByModifierInverse(c)); }
