#pragma once

#include "imaging/uPngImage.h"

#include <functional>

// The pixel loops behind TImageHelper, uPngFunctions and GBlur2. Inputs are checked by the callers.
namespace Kernels {

inline constexpr long double PiL = 3.141592653589793238462643383279502884L;

// Threads the kernels may use for one large picture; 0 (the default) means every core.
void SetMaxThreads(int count);
// Runs body(begin, end) over slices of [0, count), on several threads when `work` (bytes touched)
// makes it worth it; returns when every slice is done.
void ParallelFor(int count, qint64 work, const std::function<void(int, int)>& body);

// The vector paths, each chosen at run time through VectorLevel() (1 and 2).
#define VELBROOK_AVX2 __attribute__((target("avx2")))
#define VELBROOK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// The widest vector code the kernels may pick, when the processor has it: 2 AVX-512 (with byte
// permutes), 1 AVX2, 0 plain code. Tests set it lower to check every path against the same reference.
void SetVectorLimit(int level);
// The level in effect: the smaller of the limit and what the processor offers.
int VectorLevel();

// 0 to 3 when Angle is a whole number of quarter turns (clockwise), else -1.
int QuarterTurns(long double Angle);

// Bilinear resize of a type 2 or 6 picture into dst (already of the target type and size).
void Resize(const TPngImage& src, TPngImage& dst);
// A whole number of quarter turns; dst has the turned size.
void RotateQuarter(const TPngImage& src, TPngImage& dst, int quarters);
// Any other angle; dst is blank and of RotatedBounds size.
void RotateAny(const TPngImage& src, TPngImage& dst, long double Angle);

} // namespace Kernels
