#pragma once
// Training sets of the enlargement nets and their .dat file.
//
// A set holds N samples: an input vector of Nin values laid out as net enlargement lays out its
// windows (resize/nets_shared.h) and a target block of the full-size pixels the input's centre
// stands for. The .dat file is int32 N, int32 Nin, int32 Ny, then per sample Nin float32 inputs
// and the first Ny float32 values of the target block, row-major.

#include <string>

#include "numeric/containers.h"
#include "numeric/matrix2.h"

class trainingset {
 public:
  int N = 0;            // samples
  int Nin = 0;          // inputs per sample
  int Ny = 0;           // targets per sample
  matrixarray inputs;   // Nin x 1 each (7 x 7 for 49 inputs made from an image)
  matrixarray targets;  // 4 x 4 for 16 targets, 2 x 2 for up to 4, else Ny x 1

  // Nothing when N, Nin and Ny are the current ones; otherwise the set is cleared and made of N
  // inputs and N target blocks of those sizes (values not set). Negative counts throw
  // std::bad_alloc with the set cleared.
  trainingset& allocate(int N, int Nin, int Ny);
  // N, Nin and Ny 0, both arrays freed.
  trainingset& clear();

  // Replaces the set by the samples of one plane, which is cropped in place to a multiple of the
  // factor e (4 for 16 targets, else 2): the plane shrunk by e with the shrink kernel of
  // `shrinkType`; every pixel of the shrunken plane at least 3 from its edges gives the 8
  // orientations of its input window and of its e x e target block. Inputs other than 8, 24, 48,
  // 49 and 72, or targets other than 1 to 4 and 16, give an empty set of those counts.
  trainingset& createFromImage(matrix& plane, int Nin, int Ny, int shrinkType);

  // The .dat file; a name without fullPath is joined to the program folder. Every function throws
  // kProblemOpeningFile when the file cannot be opened or is not a whole set (counts that do not
  // agree with its length). write replaces the file; read leaves the set unchanged on failure;
  // readShuffled clears the set first and places the i-th sample of the file at position idx[i]
  // of the permutation that sorts N RandomUniform keys; append adds the samples to the file and
  // their number to its count, and refuses samples of other input or target counts than the
  // file's (the file is then unchanged).
  const trainingset& write(const std::string& name, bool fullPath) const;
  trainingset& read(const std::string& name, bool fullPath);
  trainingset& readShuffled(const std::string& name, bool fullPath);
  const trainingset& append(const std::string& name, bool fullPath) const;
};

// N, Nin and Ny of a .dat file; throws kProblemOpeningFile when it cannot be read.
void ReadTrainingSetHeader(int& N, int& Nin, int& Ny, const std::string& name, bool fullPath);
// The shuffled copy of the set while a net trains with reshuffling: this program's own
// "temp.dat" in the program folder (OwnProgramFileName), since another program may train
// meanwhile.
const std::string& ShuffledTrainingSetFile();

// "Nin = %d, Ny = %d\n\nEpochs per pass = %d" of the file's Nin, Ny and N.
void DescribeTrainingSetFile(std::string& text, const std::string& name, bool fullPath);
