// The Qt build's image codec, read path: Qt's readers (the format taken from the content) for a
// file named .bmp, libtiff for one named .tif; the first input byte chooses the name.
#include <QCoreApplication>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "platform/api/codec.h"
#include "platform/api/surface24.h"
#include "platform/qt/codec.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The application object lets Qt find its image-format plugins.
  static QCoreApplication app(*argc, *argv);
  platform::installQtCodec();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string path = FuzzFilePath() + ((data[0] & 1) ? ".tif" : ".bmp");
  WriteFuzzFile(path, data + 1, size - 1);
  platform::Surface24 image;
  int bits = 0;
  platform::codec().load(path, image, bits);
  return 0;
}
