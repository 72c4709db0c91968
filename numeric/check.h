#pragma once
// Shape preconditions of the matrix routines.
//
// Viqworker's build (VIQ_WORKER) tests them at run time whatever the build type: a failed
// condition prints its text with the source position on stderr and stops the process. In
// Viqworks they cost nothing; the callers never pass mismatched shapes.

#if VIQ_WORKER

[[noreturn]] void ShapeCheckFailed(const char* condition, const char* file, int line);

// `text` is the condition as the report names it.
#define VIQ_SHAPE_CHECK(condition, text) \
  ((condition) ? static_cast<void>(0) : ShapeCheckFailed(text, __FILE__, __LINE__))

#else

#define VIQ_SHAPE_CHECK(condition, text) static_cast<void>(0)

#endif
