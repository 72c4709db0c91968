// The filter commands of the Blur/Sharpen and Noise menus: each runs one filter of the top
// layer with its parameters from the settings record, after its page (the long ones restart
// themselves on the worker thread with Use Multithreading).

#include "commands/filters.h"

#include <algorithm>
#include <cstdlib>

#include "app/commandroad.h"
#include "commands/entries.h"
#include "filters/filters.h"
#include "image/colorspace.h"
#include "numeric/progress.h"

namespace {

// The accessors return references into the live settings record, so an operation reads the values
// as they stand when it runs, and a write through them would change the settings.
filterparams& f() { return theSettings.filterParams; }
pdeparams& pde() { return theSettings.pdeParams; }
noiseparams& noise() { return theSettings.noiseParams; }
layer& top(CImageWnd& w) { return *w.m_top; }

using F3Form = OperationSpec::F3Form;
using Context = OperationContext;

// The planes that take part in a per-channel operation: those whose channel bit is set, or all
// of them when Conditional Operations is off.
int planesTakingPart(const layer& l, bool cond) {
  // With three channels, the condition on and one channel's bit cleared, the result is 2;
  // Non-Local Means uses it to size its progress total.
  int n = 0;
  for (int i = 0; i < l.channels; ++i) n += l.channelProcessed(i, cond) ? 1 : 0;
  return n;
}

// The PCA commands convert with the gamma of their page when their colour space is a GammaX
// space; the Color Space Gamma setting is put back afterwards.
class PcaGamma {
 public:
  // The old gamma is saved before the space is tested, so the destructor can write it back whether
  // or not it was replaced. The change is made in the global record, so it holds for all code that
  // reads the setting while the object lives.
  PcaGamma() : saved_(theSettings.miscParams.colorSpaceGamma) {
    const unsigned space = SpaceOf(static_cast<unsigned>(noise().pcaColorSpace));
    if (space == kSpaceRgbx || space == kSpaceYcbcrx) theSettings.miscParams.colorSpaceGamma = noise().pcaGamma;
  }
  // Being a destructor, this also runs when a cancel leaves the operation by an exception, so the
  // page's gamma cannot stay behind in the settings.
  ~PcaGamma() { theSettings.miscParams.colorSpaceGamma = saved_; }
  // A copy would write the saved gamma back at the end of its own life, possibly while the first
  // object still needs the page's gamma.
  PcaGamma(const PcaGamma&) = delete;
  PcaGamma& operator=(const PcaGamma&) = delete;

 private:
  float saved_;
};

// Works on the rectangle spanned by the rubber band and hands over m_pcaNoise1 and m_pcaNoise2,
// the two matrices that command 4350 requires to be non-empty before it runs.
void createPcaMatrices(CImageWnd& w, const Context&) {
  const noiseparams& q = noise();
  const int* a = w.m_rubberStart;
  const int* b = w.m_rubberEnd;
  PcaGamma gamma;
  // The two corners may have been dragged in any order, so min gives the start and the absolute
  // difference plus 1 the size, both ends included. Corners at x = 10 and x = 4 give a start of 4
  // and a width of 7; a single point gives a 1 x 1 rectangle.
  top(w).createPcaMatrices(q.pcaIterations, std::min(a[0], b[0]), std::min(a[1], b[1]), std::abs(b[0] - a[0]) + 1,
                           std::abs(b[1] - a[1]) + 1, w.m_pcaNoise1, w.m_pcaNoise2, q.pcaReduction, q.pcaValues,
                           q.pcaWindowSize, q.pcaLevels, q.pcaMode, static_cast<unsigned>(q.pcaColorSpace),
                           q.pcaUseColorSpace != 0);
}

void pcaNoiseReduction(CImageWnd& w, const Context&) {
  const noiseparams& q = noise();
  {
    // The inner block ends the life of gamma before the histogram step below, which therefore runs
    // with the user's own Color Space Gamma again.
    PcaGamma gamma;
    top(w).pcaNoiseReduction(w.m_pcaNoise1, w.m_pcaNoise2, q.pcaReduction, q.pcaValues, q.pcaTolerance,
                             q.pcaSoftThresholding, q.pcaMode, static_cast<unsigned>(q.pcaColorSpace),
                             q.pcaUseColorSpace != 0);
  }
  // This optional step works on the result of the noise reduction, so it has to come after it.
  if (q.pcaNormalizeHistogram) top(w).scaleToByteRange(q.pcaOutlierRadius, q.pcaMinimumQuantile, q.pcaMaximumQuantile);
}

bool bothPages(CImageWnd& w, int first, int second) {
  // The second page is asked only when the first was confirmed; cancelling either one gives false.
  return w.QueryParameters(first, 2, 0) == 1 && w.QueryParameters(second, 2, 0) == 1;
}

// Fast 3x3 Average records and replays only its repeat count.
constexpr Block kAverageCount{offsetof(settings, filterParams.average3x3Iterations), sizeof(std::int32_t)};

// Each row pairs a command id with its page, its parameter block and its operation. The block has
// to cover the settings that the operation reads, since it is what program steps record and
// replay: a parameter outside it would not be restored with the step. Rows marked threaded are the
// long ones.
const OperationSpec kFilterCommands[] = {
    Command(4021).page(51).block(kAverageCount).run([](CImageWnd& w, const Context&) {
      // The passes run one on another, and a count of 0 or less leaves the planes alone. The
      // context is not used, so neither the selection nor Conditional Operations reaches this
      // filter.
      for (int i = 0; i < f().average3x3Iterations; ++i) top(w).blur3x3();
    }),
    Command(4164).page(59).block(kFilterBlock).run([](CImageWnd& w, const Context& c) {
      top(w).gaussianBlur(f().gaussianSx, f().gaussianSy, c.selection, c.conditional);
    }),
    Command(4061).page(52).block(kFilterBlock).run([](CImageWnd& w, const Context& c) {
      top(w).lensBlur(f().lensBlurIterations, f().lensBlurRadius, f().lensBlurMaskedInput != 0, c.selection,
                      c.conditional);
    }),
    Command(4207).page(52, 4).block(kFilterBlock).run([](CImageWnd& w, const Context& c) {
      // Motion blur shares the iteration count and the masked-input switch with the lens blur
      // above; only distance and angle are its own. Changing the shared values for one command
      // changes them for the other.
      top(w).motionBlur(f().lensBlurIterations, f().motionBlurDistance, f().motionBlurAngle,
                        f().lensBlurMaskedInput != 0, c.selection, c.conditional);
    }),
    Command(4131).page(58).block(kFilterBlock).run([](CImageWnd& w, const Context& c) {
      // The mode stored in the settings is turned into a filter function here, and the radius is
      // passed along with it.
      top(w).unsharpMaskModified(UnsharpSmoothingFilter(f().unsharpMode), f().unsharpRadius, UnsharpWeight,
                                 f().unsharpAmount, f().unsharpBlurThreshold, f().unsharpNoOpThreshold,
                                 f().unsharpSharpeningThreshold, c.selection, c.conditional);
    }),
    Command(4060).page(55).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      top(w).bilateralFilter(f().bilateralIntensitySpreadFactor, f().bilateralIterations, f().bilateralWindowSize,
                             f().bilateralIntensityDistribution, c.selection, c.conditional,
                             f().bilateralUseMedian != 0);
    }),
    Command(4306).page(84).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      // Only the Conditional Operations flag is passed on; the selection is not.
      top(w).poissonSharpen(f().poissonIterations, f().poissonSharpeningAmount, f().poissonScaleFactor,
                            c.conditional);
    }),
    Command(4035).page(57).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      layer& l = top(w);
      const int passes = f().jensenIterations;
      // The progress total is set once for all passes, so it counts rows times passes: 1000 rows
      // and 3 passes give 3000. Starting it inside the loop would begin the count anew with each
      // pass.
      StartProgress(static_cast<float>(l.height) * static_cast<float>(passes));
      for (int i = 0; i < passes; ++i) {
        // The guide channel is asked for again before each pass, when the layer already holds the
        // result of the pass before.
        int guide = l.guideChannel(f().jensenDominantChannel);
        l.jensenEdgeEnhance(f().jensenEdgeDetectionParameter1, f().jensenEdgeDetectionParameter2,
                            f().jensenEdgeBlurringParameter, f().jensenWindowSize, guide, f().jensenMode != 0,
                            c.selection, c.conditional, f().jensenSegments, f().jensenUseForDefringing != 0);
      }
    }),
    Command(4063).page(54).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      top(w).wmmrFilter(f().wmmrIterations, f().wmmrRadius, f().wmmrMaskedInput != 0, c.selection, c.conditional);
    }),
    Command(4034).page(56).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      top(w).isophoteSmooth(f().isophoteIterations, f().isophoteCoefficient, f().isophoteModulus, f().isophoteOffset,
                            f().isophoteMode, c.selection, c.conditional);
    }),
    Command(4211).page(136).block(kPdeBlock).threaded().f3(F3Form::MenuPath).run([](CImageWnd& w, const Context& c) {
      top(w).shockFilter(pde().shockIterations, pde().shockStandardDeviation, pde().shockEdgeFactor,
                         pde().shockStepSize, c.selection, c.conditional);
    }),
    Command(4226)
        .page(140)
        .moreQuery([](CImageWnd& w) { return w.QueryParameters(141, 1, 0) == 1; })
        .block(kPeriodicBlock)
        .run([](CImageWnd& w, const Context& c) {
          // These parameters live in a block of their own, which is why the row names
          // kPeriodicBlock. The selection is not passed on.
          const periodicparams& p = theSettings.periodicParams;
          top(w).periodicSmooth(p.dx, p.dy, p.numberOfPoints, p.smoothingFunction, p.iterations, c.conditional);
        }),
    Command(4229).page(37).block(kResizeBlock).run([](CImageWnd& w, const Context& c) {
      // The values come from the resizing parameters, not the filter ones, so the row records
      // kResizeBlock.
      const resizeparams& r = theSettings.resizeParams;
      top(w).kernelShrinkFilter(r.field952, r.field956, r.field960, c.conditional);
    }),
    Command(4062).page(53).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      top(w).medianFilter(f().medianIterations, f().medianRadius, f().medianMaskedInput != 0, c.selection,
                          c.conditional, f().medianGaussianWeighted != 0);
    }),
    Command(4210).page(135).block(kPdeBlock).threaded().f3(F3Form::MenuPath).run([](CImageWnd& w, const Context& c) {
      // Here it is the other way round from the Poisson filter: the selection is passed on, the
      // Conditional Operations flag is not.
      top(w).tschumperleRegularize(pde().tschumperleIterations, pde().tschumperleStandardDeviation,
                                   pde().tschumperleBlurStepSize, pde().tschumperleEdgeStepSize,
                                   pde().tschumperleBlurParameter, pde().tschumperleEdgeParameter,
                                   pde().tschumperleMode, pde().tschumperleRecalculationInterval, c.selection);
    }),
    Command(4235).page(142, 3).block(kFilterBlock).threaded().run([](CImageWnd& w, const Context& c) {
      layer& l = top(w);
      const bool colour = f().nlMeansCombineChannels != 0;
      // With the channels combined the rows are counted once, otherwise once for each plane taking
      // part. For 1000 rows and two planes taking part the total is 2000, and 1000 when combined.
      // The count uses the same conditional flag as the filter call below, and the two must stay
      // in step.
      StartProgress(static_cast<float>(l.height) * static_cast<float>(colour ? 1 : planesTakingPart(l, c.conditional)));
      l.nlMeans(c.selection, ScaleByModifier(f().nlMeansThreshold), f().nlMeansSearchRadius, f().nlMeansWindowRadius,
                f().nlMeansUseMedian != 0, f().nlMeansIntensityDistribution, colour, c.conditional,
                f().nlMeansUseModification != 0);
    }),
    Command(4315).page(128).block(kNoiseBlock).run([](CImageWnd& w, const Context& c) {
      top(w).addNoise(noise().addNoiseDistribution, ScaleByModifier(noise().addNoiseAmount),
                      noise().addNoiseDiracCenterProbability, c.selection, c.conditional);
    }),
    Command(4351)
        .page(153, 2)
        .moreQuery([](CImageWnd& w) { return !noise().pcaDenoiseNow || bothPages(w, 154, 155); })
        .block(kNoiseBlock)
        .threaded()
        .keepPlanesOnCancel()
        .run(createPcaMatrices),
    Command(4350)
        .page(154, 2)
        .moreQuery([](CImageWnd& w) { return w.QueryParameters(155, 2, 0) == 1; })
        .block(kNoiseBlock)
        .threaded()
        .keepPlanesOnCancel()
        .ready([](CImageWnd& w) { return w.m_pcaNoise1.count > 0 && w.m_pcaNoise2.count > 0; })
        .run(pcaNoiseReduction),
    Command(4340).page(152).block(kFilterBlock).run([](CImageWnd& w, const Context&) {
      // The operation takes only its mode; selection and Conditional Operations play no part.
      top(w).homogenizeEnclosures(f().homogenizeMode);
    }),
};

// The variable exists for its initializer, which registers the rows during static initialization.
// It must stand below the table, because objects of one source file are initialized in the order
// of their definitions.
[[maybe_unused]] const bool registered = RegisterRows(kFilterCommands);

}  // namespace

// The default case takes in 0 as well as any value outside 1 to 4, so a mode of 7 gives the
// Gaussian and the caller gets a usable filter for every integer. A new kind needs a case here, or
// it silently becomes the Gaussian.
matrix::PlaneFilter UnsharpSmoothingFilter(int kind) {
  switch (kind) {
    case 1: return FilterMedianDisc;
    case 2: return FilterWmmr;
    case 3: return FilterLensBlur;
    case 4: return FilterLaplacianOfGaussian;
    default: return FilterGaussianBlur;
  }
}
