#pragma once
// Viqworker's net jobs: training a net sample by sample on a team of threads (mode 9), enlarging an
// image by a net in row bands on a team of threads (mode 10), and the weight statistics of mode 13.
//
// Teams have exactly 4, 8 or 16 threads; any other count works on the calling thread alone. The
// training routines share each layer's neurons among the team (a neuron's step reads only the
// layer before or after it and writes only itself); the enlargement gives every thread one row
// band and a copy of the net of its own. Either way a team gives the result of one thread.
//
// The nets, their files and the plane enlargers are the shared ones of resize/neuralnet.h.

class layer;
class matrix;
class neuralnet;
class trainingset;

// True for the team sizes the net jobs spread their work over: 4, 8 and 16.
bool IsNetTeam(int threads);

// ---- Training --------------------------------------------------------------------------------------

// Evaluates the net on one sample (Nin values).
neuralnet& ForwardPass(neuralnet& net, const matrix& sample, int threads);
// The error terms of the sample just evaluated against its target (costs: 0 L2, 1 L1, 2 Huber M,
// 3 Cauchy); clip (not 0) bounds every term to [-clip, clip]. sampleLoss becomes the sample's
// loss, which is added to the net's error.
neuralnet& BackPropagate(neuralnet& net, const matrix& target, int CostSelection, float clip, int threads);
// The gradient step of the last back-propagation with learning rate nu and momentum.
neuralnet& UpdateWeights(neuralnet& net, float nu, float momentum, int threads);

// Trains the net on the set for `iters` epochs with the learning rate going from nu0 to nuf, the
// samples run forward (Alternate 0 and other values), forward and backward by turns (1),
// backward (2) or reshuffled each epoch through temp.dat in the program folder (3); every
// delta bounded so that no step is larger than Clip (0: unbounded); momentum within an epoch.
// Prints one line per epoch. A net and a set of other shapes are refused with a message and a
// key wait.
neuralnet& TrainNet(neuralnet& net, trainingset& set, int iters, float nu0, float nuf, int CostSelection,
                    int Alternate, float Clip, float Momentum, int threads);

// Mean and standard deviation of the weights of every layer but the output layer (biases not
// included); both 0 for a net without such weights.
void NetStatistics(const neuralnet& net, float& mean, float& deviation);

// ---- Enlargement -----------------------------------------------------------------------------------

// The plane enlarged by the net's factor through the enlarger of the net's shape, once or averaged
// over the 8 orientations; a net of a shape that enlarges nothing leaves the destination as it is.
neuralnet& EnlargePlaneByNet(neuralnet& net, const matrix& source, matrix& destination);
neuralnet& EnlargePlaneByNetAveraged(neuralnet& net, const matrix& source, matrix& destination);

// A copy of the net for one thread of a team.
neuralnet& CopyNetForThread(neuralnet& destination, const neuralnet& source);

// Every plane of the image (the alpha plane too) enlarged by the net on the calling thread.
// Both drop the image's mask.
layer& NetEnlargeImage(layer& image, neuralnet& net, bool Average);
// The luminance (and an alpha plane) enlarged by the net, the two chroma planes of YCbCr by
// Lanczos-3 tables; the image keeps its colour space.
layer& NetEnlargeShortcutImage(layer& image, neuralnet& net, bool Average);

// The image enlarged in place by the net: on the calling thread, or in row bands on a team of 4,
// 8 or 16 threads, each band read with 5 rows of context above and below where the image has
// them. An image of fewer than threads x threads rows is enlarged on the calling thread. A net of
// a shape that enlarges nothing leaves the image as it is (less its mask).
layer& NetEnlarge(layer& image, const neuralnet& net, bool Average, int threads);
layer& NetEnlargeShortcut(layer& image, const neuralnet& net, bool Average, int threads);
