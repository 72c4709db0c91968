// The kernel commands of the Blur/Sharpen menu: making, finding, normalising, showing, saving,
// loading and freeing the window's convolution kernel, and convolving the image with it. Those
// that change no pixels make no undo copy and end without the refresh.

#include <cmath>
#include <string>

#include "app/commandframe.h"
#include "commands/entries.h"
#include "commands/kernel.h"
#include "filters/kernels.h"
#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "platform/core/folder.h"
#include "numeric/resample.h"
#include "resize/pseudolad.h"

namespace {

layerparams& p() { return theSettings.layerParams; }
using Context = OperationContext;

constexpr const char* kKernelFilter = "(*.kernel)|*.kernel|(*.txt)|*.txt";
constexpr const char* kSvdTooTall = "Width of kernel must be greater or equal\nto height of kernel for SVD";

bool hasKernel(CImageWnd& w) { return w.m_kernel.mn > 0; }

// The image of a point (one enabled channel, odd sizes below 36) becomes a kernel of sum 1.
void kernelFromImageOfPoint(CImageWnd& w, const Context&) {
  const layer& l = *w.m_top;
  matrix& K = w.m_kernel;
  K.dim(l.width, l.height);
  const int plane = l.flags & 1 ? 0 : l.flags & 2 ? 1 : l.flags & 4 ? 2 : -1;
  if (plane >= 0) {
    K.copyData(l.planes[plane]);
  } else {
    K.zero();  // no colour channel enabled: nothing to take
  }
  const float lowest = static_cast<float>(K.minimum());
  K.flipHorizontal().flipVertical();
  K.addConstant(-lowest);
  const double sum = K.sum();
  if (sum != 0) K.scale(static_cast<float>(1 / sum));
}

void makeKernel(CImageWnd& w, const Context&) {
  const layerparams& q = p();
  matrix& K = w.m_kernel;
  switch (q.makeKernelType) {
    case 0: K.makeDiskKernel(q.makeKernelLensRadius); break;
    case 1: K.makeBarKernel(q.makeKernelUniformWidth, q.makeKernelUniformHeight, q.makeKernelRotationAngle); break;
    case 2:
      K.makeAnisotropicGaussian(q.makeKernelHorizontalGaussianStdDev, q.makeKernelVerticalGaussianStdDev,
                                q.makeKernelRotationAngle, 3);
      break;
    case 3:
      K.makeDogKernel(q.makeKernelGaussianDifferenceAmount, q.makeKernelGaussianDifferenceStdDev1,
                      q.makeKernelGaussianDifferenceStdDev2, 3);
      break;
    default: break;
  }
}

void normalizeKernel(CImageWnd& w, const Context&) {
  const double sum = w.m_kernel.sum();
  if (sum > 0) w.m_kernel.scale(static_cast<float>(1 / sum));
}

void findKernel(CImageWnd& w, const Context&) {
  const layer& t = *w.m_top;
  const int plane = t.flags & 2 ? 1 : t.flags & 4 ? 2 : 0;
  w.m_kernel.dim(p().findKernelWidth, p().findKernelHeight);
  w.m_kernel.findKernel(w.m_bottom->planes[plane], t.planes[plane], p().findKernelConstraints);
}

// The comparison after Convolution: with "Report PSNR", optionally without a border of the
// kernel's size.
void showConvolutionPsnr(CImageWnd& w) {
  if (!p().convolutionReportPsnr) return;
  const bool border = p().convolutionDisregardBorderRegionForPsnr != 0;
  ReportPsnrAgainstBottom(w, border ? w.m_kernel.m : 0, border ? w.m_kernel.n : 0);
}

void convolve(CImageWnd& w, const Context& c) {
  layer& t = *w.m_top;
  if (p().convolutionUseSvd) {
    if (w.CheckKernelForSvd()) {
      c.refresh = false;
      return;
    }
    matrix U, s, V;
    w.m_kernel.svd(U, s, V);
    try {
      t.convolveSeparable(U, s, V, p().convolutionSvdRowPairs, p().convolutionNormalizeToOne != 0, c.conditional);
    } catch (bool) {
      // Ctrl+Break: the planes stay as they are; the comparison and the refresh follow.
    }
  } else {
    try {
      if (p().convolutionNormalizeToOne) {
        matrix K(w.m_kernel);
        const double sum = K.sum();
        if (sum != 0) K.scale(static_cast<float>(1 / sum));
        t.convolve(K, c.conditional);
      } else {
        t.convolve(w.m_kernel, c.conditional);
      }
    } catch (bool) {
    }
  }
  showConvolutionPsnr(w);
}

// The blur operator pairs of the deconvolution: the window's kernel, or the separable form of its
// first SVD terms.
constexpr matrix::PlaneOperator kBlurByKernel = PlaneOperatorOf<&matrix::applyOperator>;
constexpr matrix::PlaneOperator kBlurByKernelAdjoint = PlaneOperatorOf<&matrix::applyOperatorAdjoint>;
constexpr matrix::PlaneOperator kBlurBySeparableKernel = PlaneOperatorOf<&matrix::applySeparableOperator>;
constexpr matrix::PlaneOperator kBlurBySeparableKernelAdjoint =
    PlaneOperatorOf<&matrix::applySeparableOperatorAdjoint>;

void deconvolve(CImageWnd& w, const Context& c) {
  const layerparams& q = p();
  matrix U, s, V;
  matrix::PlaneOperator A = kBlurByKernel, At = kBlurByKernelAdjoint;
  if (q.convolutionUseSvd) {
    if (w.CheckKernelForSvd()) {
      c.refresh = false;
      return;
    }
    w.m_kernel.svd(U, s, V);
    A = kBlurBySeparableKernel;
    At = kBlurBySeparableKernelAdjoint;
  }
  // The operators reach the kernel and its terms by address, for this run only.
  struct OperatorKernels {
    OperatorKernels(matrix* K, const matrix* U, const matrix* s, const matrix* V, int terms, bool normalise) {
      SetCallbackOperator(K);
      SetSeparableKernel(U, s, V, terms, normalise);
    }
    ~OperatorKernels() {
      SetCallbackOperator(nullptr);
      SetSeparableKernel(nullptr, nullptr, nullptr, 0, false);
    }
  } kernels(&w.m_kernel, &U, &s, &V, q.convolutionSvdRowPairs, q.convolutionNormalizeToOne != 0);
  try {
    w.m_top->deconvolvePseudoLad(q.convolutionEdgeSmoothingParameter, q.convolutionEdgeSharpeningParameter, A, At,
                                 q.convolutionInnerIterations, q.convolutionOuterIterations, q.convolutionMode,
                                 q.convolutionTensorSigma, c.conditional);
  } catch (bool) {
    w.BlackenAfterCancel();  // Ctrl+Break: a black image, the undo copy holds the old one
  }
  showConvolutionPsnr(w);
}

// The views are this program's own KERNEL.txt and SVD.txt (OwnProgramFileName): the viewer reads
// them after the command, when another program may be writing its own views.
void viewKernel(CImageWnd& w, const Context&) {
  static const std::string kKernelView = OwnProgramFileName("KERNEL.txt");
  static const std::string kSvdView = OwnProgramFileName("SVD.txt");
  const std::string format(Text(p().viewKernelFormat));
  try {
    if (p().viewKernelShowKernel) {
      w.m_kernel.writeText(kKernelView, false, format.c_str());
      platform::shell().openUrl(ProgramPath(kKernelView));
    }
    if (p().viewKernelShowSvd && !w.CheckKernelForSvd()) {
      matrixarray usv(3);
      w.m_kernel.svd(usv[0], usv[1], usv[2]);
      usv.writeText(kSvdView, false, format.c_str());
      platform::shell().openUrl(ProgramPath(kSvdView));
    }
  } catch (const char* text) {
    ShowCommandMessage(text, "View Kernel");
  }
}

// The kernel file dialog; the chosen path becomes the last kernel file path.
bool chooseKernelFile(CImageWnd& w, platform::FileDialogSpec::Mode mode, const char* defaultExt) {
  platform::FileDialogSpec spec;
  spec.mode = mode;
  spec.filter = kKernelFilter;
  spec.defaultExt = defaultExt;
  if (mode == platform::FileDialogSpec::Save) spec.filterExts = {"kernel", "txt"};
  spec.initialPath = w.m_kernelPath;
  spec.overwritePrompt = mode == platform::FileDialogSpec::Save;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r || r->paths.empty()) return false;
  w.m_kernelPath = r->paths[0];
  return true;
}

// Save Kernel File's dialog; a text file asks its page (146) first.
bool chooseKernelFileToSave(CImageWnd& w) {
  if (!chooseKernelFile(w, platform::FileDialogSpec::Save, "kernel")) return false;
  return platform::lowerExtensionOf(w.m_kernelPath) != "txt" || w.QueryParameters(146, 1, 0) == 1;
}

bool chooseKernelFileToOpen(CImageWnd& w) { return chooseKernelFile(w, platform::FileDialogSpec::Open, "txt"); }

void saveKernel(CImageWnd& w, const Context&) {
  const std::string ext = platform::lowerExtensionOf(w.m_kernelPath);
  try {
    if (ext == "kernel") {
      w.m_kernel.writeMat(w.m_kernelPath, true);
    } else if (ext == "txt") {
      // Full precision, whatever page 146 holds, so that the file reads back as the kernel.
      w.m_kernel.writeText(w.m_kernelPath, true, "%16.8e");
    }
  } catch (const char* text) {
    ShowCommandMessage(text, "Save Kernel File");
  }
}

void openKernel(CImageWnd& w, const Context&) {
  const std::string ext = platform::lowerExtensionOf(w.m_kernelPath);
  try {
    if (ext == "kernel") {
      w.m_kernel.readMat(w.m_kernelPath, false, true);
    } else if (ext == "txt") {
      w.m_kernel.readText(w.m_kernelPath, true);
    }
  } catch (const char* text) {
    ShowCommandMessage(text, "Open Kernel File");
  }
}

// An image of a point: one channel enabled, odd width and height below 36.
bool imageOfPoint(CImageWnd& w) {
  const layer& l = *w.m_top;
  return l.isSingleChannel() && l.width < 36 && l.height < 36 && l.width % 2 == 1 && l.height % 2 == 1;
}

const OperationSpec kKernelCommands[] = {
    Command(4328).block(kLayerBlock).noPixels().ready(imageOfPoint).run(kernelFromImageOfPoint),
    Command(4329).page(147).block(kLayerBlock).withoutPlanes().noPixels().run(makeKernel),
    Command(4332).withoutPlanes().noPixels().run(normalizeKernel),
    Command(4237)
        .page(143)
        .block(kLayerBlock)
        .threaded()
        .keepPlanesOnCancel()
        .ready([](CImageWnd& w) { return SameSize(w) && w.m_top->isSingleChannel(); })
        .run(findKernel),
    Command(4238).page(145).block(kLayerBlock).threaded().keepPlanesOnCancel().ready(hasKernel).run(convolve),
    Command(4325).page(145).block(kLayerBlock).threaded().ready(hasKernel).run(deconvolve),
    Command(4327).page(144).block(kLayerBlock).withoutPlanes().noPixels().ready(hasKernel).run(viewKernel),
    Command(4326)
        .block(kLayerBlock)
        .withoutPlanes()
        .noPixels()
        .ready(hasKernel)
        .beforeRun(chooseKernelFileToSave)
        .run(saveKernel),
    Command(4239).withoutPlanes().noPixels().beforeRun(chooseKernelFileToOpen).run(openKernel),
};

const ViewCommand kKernelHandlers[] = {
    {4324, &CImageWnd::OnDestroyKernel, nullptr},
};

[[maybe_unused]] const bool registered = RegisterRows(kKernelCommands, kKernelHandlers);

}  // namespace

void CImageWnd::OnDestroyKernel() { m_kernel.clear(); }

bool CImageWnd::CheckKernelForSvd() {
  if (m_kernel.m >= m_kernel.n) return false;
  platform::ui().message(kSvdTooTall, "SVD", platform::Icon::None);
  return true;
}

void ReportPsnrAgainstBottom(CImageWnd& w, int marginX, int marginY) {
  const layer& t = *w.m_top;
  const layer& b = *w.m_bottom;
  if (!SameSize(w) || t.count == 0 || b.count == 0) return;
  // Margins that leave no pixel give nothing to compare.
  if (2 * marginX >= t.width || 2 * marginY >= t.height) return;
  double psnr[3];
  for (int c = 0; c < 3; ++c) {
    matrix D(t.planes[c]);
    D.subtract(b.planes[c]);
    matrix inner;
    const bool crop = marginX > 0 || marginY > 0;
    if (crop) inner.cropMargins(D, marginX, marginX, marginY, marginY, true);
    const matrix& R = crop ? inner : D;
    psnr[c] = 20 * std::log10(255 / std::sqrt(R.sumSquares() / R.mn));
  }
  w.m_statusText = FormatText("PSNR: %f, %f, %f", psnr[0], psnr[1], psnr[2]);
}
