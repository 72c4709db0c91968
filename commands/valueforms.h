#pragma once
// The values of the key-pair commands as F2 and as F3 (c is the command's settings value, or
// the one a program step recorded), with the Ctrl (tenth) and Shift (tenfold) scalings:
//
//   additive (Add/Subtract Constant, Add/Subtract Color, Change Minimum Keep Maximum, and
//   Add/Subtract Layers with c = 1):      F2 ScaleByModifier(c)        F3 -ScaleByModifier(c)
//   multiplicative (Multiply/Divide by
//   Constant, Gamma Adjustment):          F2 PowByModifier(c)          F3 1 / PowByModifier(c)
//   interpolation coefficient (Interpolate/
//   Extrapolate Layers and Color):        F2 p = PowByModifierInverse(c)  F3 1 / (1 - 1/p)

float AdditiveForward(float c);
float AdditiveInverse(float c);
float MultiplicativeForward(float c);
float MultiplicativeInverse(float c);
float InterpolationForward(float c);
float InterpolationInverse(float c);
