// The codec's options dialog of the formats written through FFmpeg: one list per
// setting (speed, content, lossless...), shown by the Format page's Configure.
#pragma once

#include <QDialog>

#include <vector>

#include "output/ffmovie/ffmovie.h"

class QComboBox;

namespace ffmovie {

class CodecOptionsDialog final : public QDialog {
public:
  CodecOptionsDialog(CodecOptions& options, QWidget* parent);
  void accept() override;
  // The list of setting i, in the order of the codec's settings.
  QComboBox* Choices(std::size_t i) const { return boxes_[i]; }

private:
  CodecOptions& options_;
  std::vector<QComboBox*> boxes_;
};

// Makes the codecs' Configure show the dialog above (desktop start-up).
void InstallCodecDialogs();

}  // namespace ffmovie
