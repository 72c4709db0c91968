// Net training on a team of threads (mode 9), the weight statistics of test.net (mode 13), and the
// training data of test.dat: made from one image or appended to (mode 11), shuffled (mode 12).

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "numeric/parallel.h"
#include "numeric/programfiles.h"
#include "platform/api/services.h"
#include "platform/core/clock.h"
#include "platform/core/launch.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "worker/entry.h"
#include "worker/jobs.h"
#include "worker/net_jobs.h"

namespace {

void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}


// A layer's work, in weights of its neurons, below which handing its shares to a team costs
// more than it saves (tens of microseconds): the shares then run one after the other on the
// calling thread, as the same shares, so with the same bits.
constexpr long long kShareWeights = 1 << 17;

// Runs body(first, last) for each of the `threads` contiguous shares of n neurons of `inputs`
// inputs each, share t on whichever thread of a team of `threads` takes it.
template <class Body>
void shareNeurons(int n, int inputs, int threads, Body&& body) {
  const long long T = threads;
  auto share = [&](long t) { body(static_cast<int>(n * t / T), static_cast<int>(n * (t + 1) / T)); };
  if (static_cast<long long>(n) * (inputs + 1) < kShareWeights && !ParallelTeamAlways()) {
    for (long t = 0; t < threads; t++) share(t);
    return;
  }
  ParallelTeam(threads, threads, share);
}

// The inputs of each neuron of layer k.
int layerInputs(const neuralnet& net, int k) { return k == 0 ? net.Nin : net.layers[k - 1].count; }

// What one thread of a team does with its share of layer k.
void ForwardPassBody(neuralnet& net, int k, int first, int last, const matrix& sample) {
  net.forwardLayer(k, first, last, sample);
}
void BackPropagateBody(neuralnet& net, int k, int first, int last, float clip) {
  net.hiddenDeltas(k, first, last, clip);
}
void UpdateWeightsBody(neuralnet& net, int k, int first, int last, float nu, float momentum) {
  net.updateLayer(k, first, last, nu, momentum);
}

// With 8 and 16 threads only the layers whose neurons divide among the team evenly are shared.
bool sharedLayer(int neurons, int threads) { return threads == 4 || neurons % threads == 0; }

// The system kept from idle sleep for the rest of this process: the login manager's idle
// inhibitor, held by systemd-inhibit until this process has ended. Started at the first call;
// nothing where systemd-inhibit is missing.
void holdIdleInhibitor() {
  static bool started = false;
  if (started) return;
  started = true;
  const std::string inhibit = platform::FindOnPath("systemd-inhibit"), tail = platform::FindOnPath("tail");
  if (inhibit.empty() || tail.empty()) return;
  platform::StartDetached({inhibit, "--what=idle", "--mode=block", "--who=Viqworker", "--why=Net training", tail,
                           "--pid=" + std::to_string(getpid()), "-f", "/dev/null"},
                          "");
}

}  // namespace

bool IsNetTeam(int threads) { return threads == 4 || threads == 8 || threads == 16; }

// ---- One sample ---------------------------------------------------------------------------------------

neuralnet& ForwardPass(neuralnet& net, const matrix& sample, int threads) {
  if (!IsNetTeam(threads)) return net.forward(sample);
  const int L = net.layers.count;
  for (int k = 0; k < L; k++) {
    const int n = net.layers[k].count;
    // Every layer but the output layer is shared; the output layer as the others are below.
    if (k < L - 1 || sharedLayer(n, threads)) {
      shareNeurons(n, layerInputs(net, k), threads,
                   [&](int first, int last) { ForwardPassBody(net, k, first, last, sample); });
    } else {
      net.forwardLayer(k, 0, n, sample);
    }
  }
  return net;
}

neuralnet& BackPropagate(neuralnet& net, const matrix& target, int CostSelection, float clip, int threads) {
  if (!IsNetTeam(threads)) return net.backPropagate(target, CostSelection, clip);
  net.outputDeltas(target, CostSelection, clip);
  for (int k = net.layers.count - 2; k >= 0; k--) {
    const int n = net.layers[k].count;
    if (sharedLayer(n, threads)) {
      shareNeurons(n, layerInputs(net, k), threads,
                   [&](int first, int last) { BackPropagateBody(net, k, first, last, clip); });
    } else {
      net.hiddenDeltas(k, 0, n, clip);
    }
  }
  return net;
}

neuralnet& UpdateWeights(neuralnet& net, float nu, float momentum, int threads) {
  if (!IsNetTeam(threads)) return net.updateWeights(nu, momentum);
  for (int k = 0; k < net.layers.count; k++) {
    const int n = net.layers[k].count;
    if (sharedLayer(n, threads)) {
      shareNeurons(n, layerInputs(net, k), threads,
                   [&](int first, int last) { UpdateWeightsBody(net, k, first, last, nu, momentum); });
    } else {
      net.updateLayer(k, 0, n, nu, momentum);
    }
  }
  return net;
}

// ---- Training -------------------------------------------------------------------------------------------

neuralnet& TrainNet(neuralnet& net, trainingset& set, int iters, float nu0, float nuf, int CostSelection,
                    int Alternate, float Clip, float Momentum, int threads) {
  if (net.Nin != set.Nin || net.outputCount() != set.Ny) {
    print("\nNeural net and data are incompatible\nNin = %d vs. %d\nNy = %d vs. %d", set.Nin, net.Nin, set.Ny,
          net.outputCount());
    SayKeyEndsFailure();
    workerWaitKeys(1);
    return net;
  }
  if (Alternate == 3) set.write(ShuffledTrainingSetFile(), false);
  if (Momentum != 0) net.clearSteps();
  float previous = 0;
  for (int e = 0; e < iters; e++) {
    const float nu = iters == 1 ? nu0 : nu0 + (nuf - nu0) * static_cast<float>(e) / static_cast<float>(iters - 1);
    if (Alternate == 3) {
      set.readShuffled(ShuffledTrainingSetFile(), false);
      set.write(ShuffledTrainingSetFile(), false);
    }
    net.error = 0;
    const bool backward = Alternate == 2 || (Alternate == 1 && e % 2 == 1);
    const float clip = Clip / nu;
    for (int i = 0; i < set.N; i++) {
      const int s = backward ? set.N - 1 - i : i;
      ForwardPass(net, set.inputs[s], threads);
      BackPropagate(net, set.targets[s], CostSelection, clip, threads);
      UpdateWeights(net, nu, Momentum, threads);
    }
    // An empty set costs nothing (the job refuses one before it trains).
    float cost = set.N > 0 ? net.error / (8.0f * static_cast<float>(set.N)) : 0.0f;
    if (CostSelection == 0) cost = std::sqrt(cost);
    net.error = cost;
    if (e == 0) {
      print("\n%d of %d  (nu = %f)  Cost = %e", e + 1, iters, nu, cost);
    } else {
      print("\n%d of %d  (nu = %f)  Cost = %e,     Change = %e", e + 1, iters, nu, cost, previous - cost);
    }
    previous = cost;
    SignalSystemInUse();
    // Momentum acts within an epoch only.
    if (Momentum != 0) net.clearSteps();
  }
  if (Alternate == 3) RemoveProgramFile(ShuffledTrainingSetFile());
  return net;
}

bool TrainNetJob(const TrainingValues& v) {
  // The backups: previoustest.net becomes previousprevioustest.net, test.net previoustest.net.
  neuralnet net;
  bool previous = true;
  try {
    net.readNet("previoustest.net", false);
  } catch (const char*) {
    previous = false;
    print("\nNo previoustest.net");
  }
  // Without previoustest.net there is nothing to keep, and the older backup stays as it is.
  if (previous) {
    net.writeNet("previousprevioustest.net", false);
    print("\nBackup file, previousprevioustest.net, is written.");
  }
  try {
    net.readNet("test.net", false);
  } catch (const char*) {
    print("\nNo test.net. Abort! Press any key.");
    workerWaitKeys(1);
    return false;
  }
  net.writeNet("previoustest.net", false);
  print("\nBackup file, previoustest.net, is written.");

  trainingset set;
  try {
    set.read("test.dat", false);
  } catch (const char*) {
    print("\nNo test.dat. Abort! Press any key.");
    workerWaitKeys(1);
    return false;
  }
  if (net.Nin != set.Nin || net.outputCount() != set.Ny || set.N == 0) {
    print("\n\ntest.net and test.dat are incompatible.\n\nN0 = %d, Nin = %d\nLastNi = %d, Ny = %d\nN = %d", net.Nin,
          set.Nin, net.outputCount(), set.Ny, set.N);
    SayKeyEndsFailure();
    workerWaitKeys(1);
    return false;
  }
  // Every epoch tells the system that it is in use.
  SetSystemInUseSignal(holdIdleInhibitor);
  print("\n\n------------------------------------------- REMINDER -------------------------------------------\n"
        "Now, you can continue to use Viqworks.exe because it doesn't wait for this to complete.\n");
  TrainNet(net, set, v.iters, v.nu0, v.nuf, v.CostSelection, v.Alternate, v.Clip, v.Momentum, v.threads);
  set.clear();
  net.writeNet("test.net", false);
  net.clear();
  print("\nResults were written to test.net\n");
  print("%s", ElapsedTimeText(platform::steadyMs() - workerStartMs).c_str());
  print("\nDone!\nPress any key 3 times to exit.");
  if (v.SoundNotification) platform::sound().playAsync("viq.wav");
  workerWaitKeys(3);
  return true;
}

// ---- Weight statistics ----------------------------------------------------------------------------------

void NetStatistics(const neuralnet& net, float& mean, float& deviation) {
  float sum = 0;
  long long count = 0;
  for (int k = 0; k + 1 < net.layers.count; k++)
    for (int j = 0; j < net.layers[k].count; j++) {
      const matrix& w = net.layers[k][j].weights;
      for (int i = 0; i < w.mn; i++) sum += w.x[i];
      count += w.mn;
    }
  mean = deviation = 0;
  if (count == 0) return;
  mean = sum / static_cast<float>(count);
  float squares = 0;
  for (int k = 0; k + 1 < net.layers.count; k++)
    for (int j = 0; j < net.layers[k].count; j++) {
      const matrix& w = net.layers[k][j].weights;
      for (int i = 0; i < w.mn; i++) squares += (w.x[i] - mean) * (w.x[i] - mean);
    }
  deviation = std::sqrt(squares / static_cast<float>(count));
}

bool TestNetStatistics(double& mean, double& deviation) {
  neuralnet net;
  try {
    net.readNet("test.net", false);
  } catch (const char*) {
    return false;
  }
  float m = 0, d = 0;
  NetStatistics(net, m, d);
  mean = m;
  deviation = d;
  return true;
}

// ---- Training data --------------------------------------------------------------------------------------

void TrainingDataNewFile(const matrix& plane, int Nin, int Ny, int shrinkOrder) {
  matrix image(plane);
  trainingset set;
  set.createFromImage(image, Nin, Ny, shrinkOrder);
  set.write("test.dat", false);
}

void TrainingDataAppend(const matrix& plane, int Nin, int Ny, int shrinkOrder) {
  matrix image(plane);
  trainingset set;
  set.createFromImage(image, Nin, Ny, shrinkOrder);
  set.append("test.dat", false);
}

void ShuffleTrainingData() {
  trainingset set;
  set.readShuffled("test.dat", false);
  set.write("test.dat", false);
}
